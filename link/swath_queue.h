// The swath descriptor and the ring of three of them that the engine fills and
// the transmit thread sends. The engine writes the tail and the transmit thread
// the head; slot states and flags are polled across threads, so they are atomics.
// A slot's contents are published by the release store of its ready state and
// taken by the acquire load that finds it ready, so the sender never sees a
// half-filled record. The ring is full with two slots in use.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace palvor::link {

inline constexpr std::uint8_t kSwathFree = 1;
inline constexpr std::uint8_t kSwathFilling = 5;
inline constexpr std::uint8_t kSwathReady = 2;
inline constexpr std::size_t kSwathSlots = 3;
inline constexpr std::size_t kHoldWindows = 8;

struct SwathRecord {
  std::uint32_t DataSize = 0;   // bytes of swath data to send
  std::uint32_t Pstart = 0;     // start position of the swath
  std::uint32_t PEnd = 0;       // end position
  std::uint32_t NextStart = 0;  // start position of the following swath
  std::uint32_t Feed = 0;       // media feed after the swath, raster lines
  std::atomic<std::uint8_t> State{kSwathFree};
  std::uint8_t Dir = 0;         // 0 or 1
  const std::uint8_t* Data = nullptr;  // the swath data
  std::uint8_t* Buffer = nullptr;      // the buffer that holds it
  std::uint16_t Mode = 0;       // 0 normal, 1..3 special, OR 8 with hold windows
  std::array<std::uint16_t, 2 * kHoldWindows> HoldStart{};  // (start, start + 32) pairs
  std::uint16_t HoldCount = 0;  // 4 when any hold window exists
  std::uint16_t FeedUnits = 0;  // feed in 1/2880 of the media step
  std::uint16_t LampWord = 0;   // lamp setting of the swath
};

struct SwathQueue {
  std::array<SwathRecord, kSwathSlots> Slots;
  std::atomic<std::uint8_t> Head{0};        // oldest ready slot
  std::atomic<std::uint8_t> Tail{0};        // next slot to fill
  std::atomic<std::uint8_t> SendEnable{0};
  std::atomic<std::uint8_t> JobEnd{0};      // the job's last swath is queued
  std::atomic<std::uint8_t> OverflowLogged{0};
};

inline SwathQueue gSwathQueue;

struct NetLink;

// Every slot free, head = tail = 0, send-enable and job-end cleared, CmdState 0
// unless a command is pending (Hr_IdleCommandRecord).
void Hr_SwathQueueInit();
// Slots in use: (tail + 3 - head) % 3.
std::uint8_t Hr_SwathSlotsInUse();
// True when the ring is not full (clears the overflow-logged flag); when full,
// traces the overflow once per episode and returns false.
bool Hr_SwathQueueHasRoom();
// The slot at the tail, marked filling, with the tail advanced; nullptr when full.
SwathRecord* Hr_GetEmptySwath();
// Marks the slot ready; enables sending once two slots are in use or the job's
// last swath is queued.
void Hr_SwathReady(SwathRecord* slot);
// Sets the job-end flag (the last swath of the job is queued) and enables sending.
void Hr_SetSwathJobEnd();
// The head slot when the ring is not empty, sending is enabled (or the job-end
// flag is set) and the slot is ready; else nullptr.
SwathRecord* Hr_GetReadySwath();
// Frees the head slot and advances the head; false for a slot that is not the head.
bool Hr_FreeSwath(SwathRecord* slot);
// Waits until the ring is empty, the job is ended or stopped, or the transmit
// thread has ended (1 s polls with a stop check every 100 ms); then clears the
// job-end flag.
void WaitAllSwathFinish(NetLink* link);

}  // namespace palvor::link
