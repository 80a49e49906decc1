// Carriage and media jogging of the setup panel: the jog words shared with the
// jog thread, the thread itself and the helpers the panel's event filter and
// buttons use. The thread repeats the held start requests every period; it
// reads a word and sends under gJogLock, which every stop also takes, so no
// start can follow its stop. Its sleep wakes on the stop request and its join
// is bounded.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace palvor::panel {

// 0 none, 1 left, 2 right.
extern std::atomic<std::uint32_t> gCarriageJog;
// 0 none, 1 feed, 2 back.
extern std::atomic<std::uint32_t> gMediaJog;
// Set when the jog thread is asked to end (each run also has its own stop).
extern std::atomic<std::uint32_t> gJogStop;
// Taken around every read-and-send of the jog thread and every stop.
extern std::mutex gJogLock;

inline constexpr std::chrono::milliseconds kJogPeriod{400};
// A cycle may wait for two replies of the side channel (10 s each).
inline constexpr std::chrono::milliseconds kJogJoinLimit{25000};

// The repeat period (tests shorten it); kJogPeriod by default.
void SetJogPeriod(std::chrono::milliseconds period);

// The jog thread's procedure for one run; returns 1 when it ends.
struct JogRun;
int KeepMoveTask_HWND(const std::shared_ptr<JogRun>& run);
// Starts the jog thread (gJogStop := 0). Does nothing when it runs already.
void StartJogThread();
// gJogStop := 1, wakes the thread and joins it within kJogJoinLimit (a thread
// stuck longer is left to end by itself). Returns true when it ended.
bool StopJogThread();
// Whether the jog thread runs.
bool JogThreadRunning();

// Whether a print holds the printer: no jog starts then.
bool PrintInProgress();

// Jog requests of the operator's thread. Each start sends its request and
// then sets its word; each stop clears its word and sends its stop under
// gJogLock. Starts do nothing while a print runs.
void JogCarriage(std::uint32_t direction);  // 1 left, 2 right
void JogMedia(std::uint32_t direction);     // 1 feed, 2 back
void StopCarriageJog();
void StopMediaJog();
// Stops each group whose word is set.
void StopRunningJogs();

}  // namespace palvor::panel
