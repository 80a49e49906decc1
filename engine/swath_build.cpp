// The swath builder (see swath_build.h). Numbered comments follow the steps
// of the build: positions, empty passes, pending feed-only records, sizes,
// slot, interleave, rounding, record fields, release of the held swath, hold.
#include "engine/swath_build.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "link/printer_para.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace palvor::engine {
namespace {

using platform::TraceOut;
using namespace std::chrono_literals;

// Poll interval while no swath slot is free; with kTracePolls a BUFFER_FULL trace appears every
// 100 polls, about every 5 s of waiting.
constexpr auto kSlotPoll = 50ms;
constexpr std::uint32_t kTracePolls = 100;
constexpr std::uint32_t kUnitsPerRecord = 60000;  // below 65,535 with room for one row's rounding

// Example: RoundUp(10, 4) = 12. m must be nonzero.
std::uint64_t RoundUp(std::uint64_t v, std::uint64_t m) { return (v + m - 1) / m * m; }

// With no link, only an abort request stops the wait; with a link, its stop flag, end flag or
// ended thread also do.
bool LinkStopping(const link::NetLink* net) {
  if (gAbortRequest.load(std::memory_order_acquire) == 1) return true;
  if (net == nullptr) return false;
  return net->PrintStopFlag.load(std::memory_order_acquire) == 1 ||
         net->PrintEndFlag.load(std::memory_order_acquire) != 0 ||
         net->ThreadEnded.load(std::memory_order_acquire) != 0;
}

// Narrower than LinkStopping: only these two causes mark the link's ErrorCode when a swath gets no
// slot.
bool AbortOrStop(const link::NetLink* net) {
  return gAbortRequest.load(std::memory_order_acquire) == 1 ||
         (net != nullptr && net->PrintStopFlag.load(std::memory_order_acquire) == 1);
}

// Print modes 1 and 5 only. Under the alternate direction code a backward swath is the second
// mode; otherwise odd swath counts are.
std::uint16_t Mode(const SwathEnv& env, std::uint32_t dir, std::uint32_t swathCount) {
  if (env.PrintMode != 1 && env.PrintMode != 5) return 0;
  const bool second = env.DirCode == kDirCodeAlternate ? dir == 1 : (swathCount & 1) != 0;
  return second ? 2 : 1;
}

// Each nonzero hold position strictly inside the swath's span, in its direction of travel, opens a
// window from w to w + 32. For example, Dir 0, Pstart 100, PEnd 500 and p 150 give 51 and 83.
void FillHoldWindows(link::SwathRecord& r, const SwathHold& hold) {
  r.HoldStart.fill(0);
  bool any = false;
  for (std::size_t i = 0; i < hold.HoldPos.size(); ++i) {
    const std::uint32_t p = hold.HoldPos[i];
    if (p == 0) continue;
    any = true;
    std::uint32_t w = 0;
    if (r.Dir == 0 && p > r.Pstart && p < r.PEnd) {
      w = p - r.Pstart + 1;
    } else if (r.Dir == 1 && p < r.Pstart && p > r.PEnd) {
      w = r.Pstart - p + 1;
    }
    if (w != 0) {
      r.HoldStart[2 * i] = static_cast<std::uint16_t>(w);
      r.HoldStart[2 * i + 1] = static_cast<std::uint16_t>(w + 32);
    }
  }
  // Four whenever any hold position is set, even if none falls inside this swath.
  r.HoldCount = any ? 4 : 0;
  if (any) r.Mode = static_cast<std::uint16_t>(r.Mode | link::kSwathModeHold);
}

}  // namespace

std::uint32_t Kest_SwathFrameEnd(std::uint32_t bytes) {
  // Rounded to whole swath units, then to whole frame payloads.
  const std::uint64_t r = RoundUp(RoundUp(bytes, kSwathUnit), kFramePayload);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(r, 0xFFFFFFFFu));
}

std::uint32_t Kest_SwathDataSize(std::uint32_t bytes) {
  std::uint64_t r = RoundUp(RoundUp(bytes, kSwathUnit), kFramePayload) + kSwathExtra;
  const std::uint64_t rem = r % kSwathModulus;
  // If the last partial modulus holds fewer than kLastFrameMin bytes, it is raised to exactly
  // kLastFrameMin.
  if (rem < kLastFrameMin) r = r - rem + kLastFrameMin;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(r, 0xFFFFFFFFu));
}

void Kest_InterleaveHeads(const std::array<std::span<const std::uint8_t>, 4>& heads, std::int64_t srcOffset,
                          std::uint32_t n, std::span<std::uint8_t> out) {
  // Each head's n bytes become n/2 two-byte words, dropping an odd last byte. Each output word
  // group is 8 bytes: heads 0, 1, 2 and 3 in turn.
  const std::uint64_t words = n / 2;
  // An output too small for the whole result is left untouched.
  if (out.size() < words * 8) return;
  bool inside = srcOffset >= 0;
  for (const auto& h : heads) inside = inside && static_cast<std::uint64_t>(srcOffset) + n <= h.size();
  std::uint8_t* d = out.data();
  if (inside) {
    const std::uint8_t* s0 = heads[0].data() + srcOffset;
    const std::uint8_t* s1 = heads[1].data() + srcOffset;
    const std::uint8_t* s2 = heads[2].data() + srcOffset;
    const std::uint8_t* s3 = heads[3].data() + srcOffset;
    for (std::uint64_t w = 0; w < words; ++w, d += 8) {
      std::memcpy(d, s0 + 2 * w, 2);
      std::memcpy(d + 2, s1 + 2 * w, 2);
      std::memcpy(d + 4, s2 + 2 * w, 2);
      std::memcpy(d + 6, s3 + 2 * w, 2);
    }
    return;
  }
  // Slow path: bytes outside a head's span, including those at negative offsets, read as 0.
  auto at = [srcOffset](std::span<const std::uint8_t> h, std::uint64_t i) -> std::uint8_t {
    const std::int64_t k = srcOffset + static_cast<std::int64_t>(i);
    return k >= 0 && static_cast<std::uint64_t>(k) < h.size() ? h[static_cast<std::size_t>(k)] : 0;
  };
  for (std::uint64_t w = 0; w < words; ++w) {
    for (std::size_t h = 0; h < 4; ++h) {
      *d++ = at(heads[h], 2 * w);
      *d++ = at(heads[h], 2 * w + 1);
    }
  }
}

std::uint16_t Kest_FeedUnits(std::uint64_t rows, std::uint32_t ydpi) {
  if (ydpi == 0) return 0;
  // Saturates at 0xFFFF; ydpi 0 gives 0 above.
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(rows * kFeedUnitsPerInch / ydpi, 0xFFFF));
}

std::uint32_t Kest_CalcFeed(const FeedInputs& in, ConstParaSpan p, TestPrintFlags t) {
  if (in.YDPI == 0) return 0;
  const std::uint64_t units = std::uint64_t{in.FeedLines} * kFeedUnitsPerInch / in.YDPI;
  // Rows become feed units, then are scaled by the step factor for the pass count.
  const std::int64_t base = static_cast<std::int64_t>(units * kFeedStepScale / Kest_GetStepFactor(in.Pass, p, t));
  std::int64_t feed = base;
  if (t.Printing) {
    const std::uint32_t s = in.SwathCount;
    const bool odd = (s & 1) != 0;
    const auto t1 = static_cast<std::int16_t>(link::bytes_le::get16(p.data(), link::para_off::kT1));
    const auto t2 = static_cast<std::int16_t>(link::bytes_le::get16(p.data(), link::para_off::kT2));
    const auto e = static_cast<std::int8_t>(p[0xE0]);
    const std::int64_t q = base >> 2;
    switch (t.Pattern) {
      case 2: case 3: case 12: case 13: case 14: case 15: case 16: case 17:
        // These patterns feed half the base on odd swaths and nothing on even ones.
        feed = odd ? base >> 1 : 0;
        break;
      case 21:
        if (!odd) {
          feed = 0;
        } else if (s == 1 || s == 5) {
          feed = static_cast<std::int64_t>(static_cast<double>(base) - static_cast<double>(base) / 10.0);
        } else if (s == 3) {
          feed = static_cast<std::int64_t>(static_cast<double>(base) + static_cast<double>(base) / 10.0);
        }
        break;
      case 35: feed = s == 0 ? 20000 : 100; break;
      case 7: case 18: case 19: case 33: feed = q; break;
      case 24: case 25: case 27:
        feed = static_cast<std::int64_t>(static_cast<double>(q) * t1 / 180.0 + static_cast<double>(q));
        break;
      case 22:
        feed = static_cast<std::int64_t>(static_cast<double>(q) * (t2 - t1) / 180.0 + static_cast<double>(q));
        break;
      case 26:
        feed = static_cast<std::int64_t>(static_cast<double>(q) * t2 / 180.0 + static_cast<double>(base >> 1));
        break;
      case 23: case 32:
        feed = static_cast<std::int64_t>(static_cast<double>(q) * e / 180.0 + static_cast<double>((3 * base) >> 2));
        break;
      case 30: feed = s == 0 ? base >> 3 : q; break;
      default: break;
    }
  }
  TraceOut("index:%d, pass:%d\n", static_cast<int>(in.SwathCount), static_cast<int>(in.Pass));
  // The clamp turns negative results, possible with the signed parameters above, into 0.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(feed, 0, 0xFFFFFFFF));
}

std::uint32_t Kest_CalcFeed() {
  const FeedInputs in{gPassInfo.FeedLines, gPassInfo.YDPI, gPassInfo.Pass, gSwathHold.SwathCount};
  return Kest_CalcFeed(in, ConstParaSpan(link::gPrinterPara), CurrentTestPrint());
}

SwathEnv Kest_JobSwathEnv() {
  SwathEnv env;
  env.XDPI = gJobProp.XDPI;
  env.YDPI = gPassInfo.YDPI;
  env.FeedLines = gPassInfo.FeedLines;
  env.DirCode = link::gPrinterPara[link::para_off::kPrintDir];
  env.PrintMode = gPassInfo.PrintMode;
  env.Origin = gMediaOrigin;
  env.TestPrinting = CurrentTestPrint().Printing;
  env.SlotBytes = Kest_SwathSlotCapacity();
  return env;
}

std::uint64_t Kest_SwathSlotCapacity() {
  // 0 before the buffers are allocated, so any non-empty swath then fails the size check.
  return gJobBuffers.Allocated ? gJobBuffers.Plan.SwathSlotBytes : 0;
}

void Kest_ClearHoldPositions(SwathHold& hold) { hold.HoldPos.fill(0); }

link::SwathRecord* Kest_WaitSwathSlot(link::NetLink* net) {
  for (std::uint32_t tries = 1;; ++tries) {
    // Checked before each attempt, so a stop ends the wait even while slots are free.
    if (LinkStopping(net)) return nullptr;
    if (link::SwathRecord* slot = link::Hr_GetEmptySwath()) return slot;
    platform::sleep_for(kSlotPoll);
    if (tries % kTracePolls == 0) TraceOut("PC BUFFER_FULL...\r\n");
  }
}

void Kest_SendEmptySwaths(const SwathEnv& env, SwathHold& hold, std::uint16_t lamp, link::NetLink* net) {
  // The run is cut into records of at most kUnitsPerRecord feed units and
  // kMaxEmptyFeed steps. Each record carries whole passes (its share of the
  // rows and steps in proportion to them), so that the printer can count the
  // passes a record folds by its rows: feeds differ from pass to pass within
  // a cycle, and a cut inside a pass would round to one pass too many or too
  // few.
  const std::uint64_t units = env.YDPI == 0 ? 0 : hold.EmptyRows * kFeedUnitsPerInch / env.YDPI;
  // At least one record, and enough records for both the unit limit and the step limit.
  std::uint64_t pieces = std::max<std::uint64_t>({1, (units + kUnitsPerRecord - 1) / kUnitsPerRecord,
                                                  (std::uint64_t{hold.EmptyFeed} + kMaxEmptyFeed - 1) / kMaxEmptyFeed});
  // With a known pass count, records are added until the largest share (passes / pieces rounded
  // up) keeps both limits in proportion. The loop ends at one pass per record at most.
  std::uint64_t passes = hold.PendingEmpty;
  if (passes != 0) {
    // One pass more per record than an even cut, so that no record holds more than its limits allow.
    while (pieces < passes) {
      const std::uint64_t most = (passes + pieces - 1) / pieces;
      if (std::uint64_t{hold.EmptyFeed} * most <= std::uint64_t{kMaxEmptyFeed} * passes &&
          units * most <= std::uint64_t{kUnitsPerRecord} * passes)
        break;
      ++pieces;
    }
  }
  // A stop returns here early and leaves the unsent feed in hold.
  while (hold.EmptyFeed != 0) {
    link::SwathRecord* slot = Kest_WaitSwathSlot(net);
    if (slot == nullptr) return;
    std::uint32_t feed = 0;
    std::uint64_t rows = 0;
    if (passes != 0 && pieces > 1) {
      const std::uint64_t take = std::min(passes, (passes + pieces - 1) / pieces);
      // Proportional share, rounded to nearest; the last record takes all remaining feed so
      // rounding loses nothing.
      feed = static_cast<std::uint32_t>((std::uint64_t{hold.EmptyFeed} * take + passes / 2) / passes);
      rows = (hold.EmptyRows * take + passes / 2) / passes;
      passes -= take;
      if (passes == 0) feed = hold.EmptyFeed;
    } else if (passes != 0) {
      feed = hold.EmptyFeed;
      rows = hold.EmptyRows;
      passes = 0;
    } else {
      // With no pass count, an equal cut rounded up.
      feed = static_cast<std::uint32_t>((hold.EmptyFeed + pieces - 1) / pieces);
      rows = (hold.EmptyRows + pieces - 1) / pieces;
    }
    feed = std::min(feed, hold.EmptyFeed);
    slot->DataSize = 0;
    slot->Pstart = 0;
    slot->PEnd = 0;
    slot->NextStart = 0;
    slot->Feed = feed;
    slot->Dir = 0;
    slot->Data = slot->Buffer;
    slot->Mode = 0;
    slot->HoldStart.fill(0);
    slot->HoldCount = 0;
    slot->FeedUnits = Kest_FeedUnits(rows, env.YDPI);
    slot->LampWord = lamp;
    hold.EmptyFeed -= feed;
    hold.EmptyRows -= std::min(rows, hold.EmptyRows);
    // Counting records down keeps later cuts relative to what remains.
    if (pieces > 1) --pieces;
    // Sent at once: the record must not wait for a second swath.
    link::Hr_SetSwathJobEnd();
    link::Hr_SwathReady(slot);
    link::WaitAllSwathFinish(net);
    // A test print sends each of its swaths at once.
    if (env.TestPrinting) link::Hr_SetSwathJobEnd();
  }
  // Cleared even after an early return above; the trace shows the feed left unsent, 0 after a full
  // run.
  hold.EmptyRows = 0;
  TraceOut("run empty swaths:%d\n", static_cast<int>(hold.EmptyFeed));
}

int Kest_BuildSwath(const SwathArgs& a, const SwathEnv& env, SwathHold& hold, link::NetLink* net) {
  // 1.
  const std::uint32_t start = Kest_GetSwathStart(env.XDPI, a.First, a.Last, a.SliceNum, a.Dir);
  const std::uint32_t end = Kest_GetSwathEnd(env.XDPI, a.First, a.Last, a.SliceNum, a.Dir);
  // 2.
  if (a.Last == 0) {
    // With DirMode 0 an empty swath is ignored entirely and not counted.
    if (a.DirMode == 0) return 1;
    ++hold.PendingEmpty;
    ++hold.SwathCount;
    // Released now, since no following swath will set its NextStart; it keeps its own PEnd.
    if (hold.Held != nullptr) {
      link::Hr_SwathReady(hold.Held);
      hold.Held = nullptr;
    }
    hold.EmptyFeed = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{hold.EmptyFeed} + a.Feed,
                                                                        0xFFFFFFFFu));
    hold.EmptyRows += env.FeedLines;
    return 1;
  }
  // 3.
  if (hold.PendingEmpty != 0) {
    // The pending empty feed goes out before this swath takes a slot, so the media moves first.
    Kest_SendEmptySwaths(env, hold, a.Lamp, net);
    hold.PendingEmpty = 0;
  }
  // 4.
  const std::uint64_t n = std::uint64_t{Kest_GetSwathLength(env.XDPI, start, end)} * kColumnBytes;
  const std::int64_t offset = Kest_GetDataOffset(env.XDPI, start, a.SliceNum, a.Dir) * kColumnBytes;
  // The whole rounded size must lie inside a slot's buffer.
  const std::uint64_t bytes = 4 * n;
  // Rounded only when the raw size fits 32 bits; the check below then refuses it.
  const std::uint32_t size = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : Kest_SwathDataSize(static_cast<std::uint32_t>(bytes));
  const std::uint64_t capacity = env.SlotBytes;
  if (bytes > 0xFFFFFFFFu || size > capacity) {
    TraceOut("swath of %llu bytes does not fit its buffer of %llu\n", static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(capacity));
    // Refused before a slot is taken, so no slot is lost.
    return 0;
  }
  // 5.
  link::SwathRecord* slot = Kest_WaitSwathSlot(net);
  if (slot == nullptr) {
    // The error code is set only for an abort or stop, not for an ended print or thread.
    if (AbortOrStop(net) && net != nullptr) net->ErrorCode.store(1, std::memory_order_release);
    return 0;
  }
  // 6-7.
  std::span<std::uint8_t> buf(slot->Buffer, static_cast<std::size_t>(capacity));
  Kest_InterleaveHeads(a.Heads, offset, static_cast<std::uint32_t>(n), buf.first(static_cast<std::size_t>(bytes)));
  // The rounded size is never below bytes, so the padding is zero or more.
  std::memset(buf.data() + bytes, 0, size - bytes);
  // 8.
  slot->DataSize = size;
  slot->LampWord = a.Lamp;
  slot->Feed = a.Feed;
  // Feed units only when the swath feeds.
  slot->FeedUnits = a.Feed != 0 ? Kest_FeedUnits(env.FeedLines, env.YDPI) : 0;
  slot->Dir = static_cast<std::uint8_t>(a.Dir == 1 ? 1 : 0);
  slot->Data = slot->Buffer;
  slot->Pstart = start + env.Origin;
  slot->PEnd = end + env.Origin;
  // Defaults to its own end; replaced when the next swath releases this one.
  slot->NextStart = slot->PEnd;
  slot->Mode = Mode(env, slot->Dir, hold.SwathCount);
  // Uses Pstart, PEnd and Dir, so it must follow their assignment.
  FillHoldWindows(*slot, hold);
  // 9.
  if (hold.Held != nullptr) {
    std::uint32_t next = slot->Pstart;
    if (env.DirCode == kDirCodeAlternate) {
      // Alternate direction: a backward swath starts from the larger of its start and the held
      // swath's end, a forward one from the smaller.
      next = slot->Dir == 1 ? std::max(slot->Pstart, hold.Held->PEnd) : std::min(slot->Pstart, hold.Held->PEnd);
    }
    hold.Held->NextStart = next;
    // Each swath is held back until the next one tells where the head goes after it.
    link::Hr_SwathReady(hold.Held);
  }
  // 10.
  hold.Held = slot;
  // DirMode 0 swaths do not advance the count whose parity Mode uses.
  if (a.DirMode != 0) ++hold.SwathCount;
  return 1;
}

}  // namespace palvor::engine
