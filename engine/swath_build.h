// The swath builder: turns the four head output buffers of one layer round
// into a SwathRecord of the swath queue and hands it to the transmit thread.
//
// The newest swath is held back until the next swath with ink is built, so
// that each swath can carry where the following one starts (NextStart).
// Passes without ink are folded into feed-only records, sent just before the
// next swath with ink. The sizes (Kest_SwathDataSize), the interleave and the
// feed (Kest_CalcFeed) are pure and tested by tables; the builder itself runs
// against the process-wide queue and polls it on the platform clock.
//
// Every copy is bounded: head bytes outside a head buffer read 0, and a swath
// whose rounded size would pass the end of its slot's buffer is refused
// (the build fails) instead of being written past it.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "engine/driver_jobparts.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_link.h"
#include "link/swath_queue.h"

namespace palvor::engine {

// ---- Sizes ----
inline constexpr std::uint32_t kSwathUnit = 320;        // first rounding
inline constexpr std::uint32_t kFramePayload = 1460;    // payload of one data frame
inline constexpr std::uint32_t kSwathExtra = 11520;     // added after the frame rounding
inline constexpr std::uint32_t kSwathModulus = 1472;
inline constexpr std::uint32_t kLastFrameMin = 18;      // a final frame never carries fewer bytes
inline constexpr std::uint32_t kMaxEmptyFeed = 0x7FFFFFF;
inline constexpr std::uint32_t kFeedUnitsPerInch = 2880;
inline constexpr std::uint32_t kFeedStepScale = 35860;
inline constexpr std::uint8_t kDirCodeAlternate = 11;
inline constexpr std::uint8_t kDirCodeForward = 10;

// DataSize of a swath of `bytes` interleaved bytes (4n). Saturates rather
// than wrapping for sizes near 2^32.
std::uint32_t Kest_SwathDataSize(std::uint32_t bytes);
// The multiple of 1,460 the size passes through (the end of the rounded data).
std::uint32_t Kest_SwathFrameEnd(std::uint32_t bytes);

// Interleaves n bytes of each head, starting at srcOffset, word by word into
// out (4n bytes): head 0, 1, 2, 3 words in turn. Bytes outside a head buffer
// (also before it, for a negative offset) read 0. n must be even; out must
// hold 4n bytes.
void Kest_InterleaveHeads(const std::array<std::span<const std::uint8_t>, 4>& heads, std::int64_t srcOffset,
                          std::uint32_t n, std::span<std::uint8_t> out);

// Units the printer folds the rows back from: rows x 2880 / YDPI (0 for YDPI 0),
// at most 65,535.
std::uint16_t Kest_FeedUnits(std::uint64_t rows, std::uint32_t ydpi);

// ---- Feed ----
struct FeedInputs {
  std::uint32_t FeedLines = 0;
  std::uint32_t YDPI = 0;
  std::uint32_t Pass = 0;
  std::uint32_t SwathCount = 0;  // the builder's swath counter
};
// Media feed after a pass in motor steps, with the test-print table when a
// test print of t.Pattern runs. A negative result is 0.
std::uint32_t Kest_CalcFeed(const FeedInputs& in, ConstParaSpan p, TestPrintFlags t);
// The same over gPassInfo, gPrinterPara, the test-print flags and gSwathHold.
std::uint32_t Kest_CalcFeed();

// ---- The builder ----
// What a swath depends on besides its buffers and arguments.
struct SwathEnv {
  std::uint32_t XDPI = 0;
  std::uint32_t YDPI = 0;
  std::uint32_t FeedLines = 0;  // rows of the pass's feed (FeedUnits, empty-pass rows)
  std::uint8_t DirCode = 0;     // byte 0x32
  std::uint8_t PrintMode = 0;
  std::uint32_t Origin = 0;     // media origin
  bool TestPrinting = false;
  std::uint64_t SlotBytes = 0;  // capacity of each slot's buffer
};
// The environment of the running job.
SwathEnv Kest_JobSwathEnv();

struct SwathArgs {
  std::array<std::span<const std::uint8_t>, 4> Heads{};  // O0-O3
  std::uint32_t Dir = 0;
  std::uint32_t First = 0;
  std::uint32_t Last = 0;
  std::uint32_t SliceNum = 0;  // gPrintSliceNum
  std::uint32_t Feed = 0;
  std::uint8_t DirMode = 0;    // 2 in the last layer round
  std::uint16_t Lamp = 0;      // m_lampUV
};

// Clears the eight hold positions (before every pass).
void Kest_ClearHoldPositions(SwathHold& hold);

// 1 done, 0 failed (no slot: the job is stopping, or the link has ended; or
// the swath does not fit its slot). With the abort request or PrintStopFlag
// set on failure the link's ErrorCode becomes 1.
int Kest_BuildSwath(const SwathArgs& a, const SwathEnv& env, SwathHold& hold, link::NetLink* net);
// Sends the pending feed-only records (split where one would pass 65,535 feed
// units or the largest feed of a record).
void Kest_SendEmptySwaths(const SwathEnv& env, SwathHold& hold, std::uint16_t lamp, link::NetLink* net);
// A slot taken for filling, or nullptr when the job stops first (abort
// request, PrintStopFlag, PrintEndFlag, or the transmit thread has ended).
link::SwathRecord* Kest_WaitSwathSlot(link::NetLink* net);

// The capacity of each slot's buffer for the running job (0: none mapped).
std::uint64_t Kest_SwathSlotCapacity();

}  // namespace palvor::engine
