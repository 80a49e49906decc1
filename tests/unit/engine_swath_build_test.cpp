// The swath builder: sizes, the interleave, the feed table, and sequences of
// swaths through the real queue with a collector thread standing in for the
// transmit thread (held swath, NextStart, feed-only records, stop paths).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/swath_build.h"
#include "link/net_link.h"
#include "link/swath_queue.h"
#include "platform/clock.h"

namespace palvor::engine {
namespace {

// Each case pairs a byte count with the expected swath size and frame end; in every row the size
// is the frame end plus 11,520, raised when needed. For 326,880: 327,040 + 11,520 = 338,560, which
// is exactly 230 × 1,472, so remainder 0 is lifted to 18 (338,578). For 145,440: 157,520 leaves
// 16, which is lifted to 18 (157,522).
TEST(SwathSize, RoundsToFramesAndKeepsTheLastFrameAtLeast18Bytes) {
  struct Case {
    std::uint32_t bytes, size, frameEnd;
  };
  const Case cases[] = {
      {319, 12980, 1460},         // 320, then 1,460 + 11,520; mod 1,472 = 1,204
      {1440, 14440, 2920},        // 1,600 -> 2,920
      {326880, 338578, 327040},   // remainder 0 -> 18
      {145440, 157522, 146000},   // remainder 16 -> 18
      {0, 11520, 0},
      {320, 12980, 1460},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kest_SwathDataSize(c.bytes), c.size) << c.bytes;
    EXPECT_EQ(Kest_SwathFrameEnd(c.bytes), c.frameEnd) << c.bytes;
    // The modulus rule is checked on every row, the padded ones included, so a change to the
    // rounding that lets a short last frame through fails here.
    EXPECT_GE(Kest_SwathDataSize(c.bytes) % kSwathModulus, kLastFrameMin) << c.bytes;
  }
  EXPECT_EQ(Kest_SwathDataSize(0xFFFFFFFFu), 0xFFFFFFFFu) << "saturates, never wraps to a small size";
}

// The output takes one 2-byte word from each of the four heads in head order, so each 8-byte group
// covers a single word position across all heads.
TEST(SwathInterleave, FourHeadsWordByWord) {
  const std::vector<std::uint8_t> h0 = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  const std::vector<std::uint8_t> h1 = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25};
  const std::vector<std::uint8_t> h2 = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35};
  const std::vector<std::uint8_t> h3 = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45};
  const std::array<std::span<const std::uint8_t>, 4> heads{h0, h1, h2, h3};
  std::vector<std::uint8_t> out(16, 0xEE);
  // Start 2 and length 4 read bytes 2..5 of each head. The first group is bytes 2–3 of h0..h3 and
  // the second is bytes 4–5. Because the 0xEE fill disappears, all 16 output bytes must be
  // written.
  Kest_InterleaveHeads(heads, 2, 4, out);
  const std::vector<std::uint8_t> want = {0x12, 0x13, 0x22, 0x23, 0x32, 0x33, 0x42, 0x43,
                                          0x14, 0x15, 0x24, 0x25, 0x34, 0x35, 0x44, 0x45};
  EXPECT_EQ(out, want);
  // Bytes before and past a head buffer read 0.
  Kest_InterleaveHeads(heads, -2, 4, out);
  const std::vector<std::uint8_t> left = {0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41};
  EXPECT_EQ(out, left);
  // Start 4 reaches bytes 6–7, past the six-byte heads, so the second group is zeros.
  Kest_InterleaveHeads(heads, 4, 4, out);
  const std::vector<std::uint8_t> right = {0x14, 0x15, 0x24, 0x25, 0x34, 0x35, 0x44, 0x45, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out, right);
}

// Builds a parameter block holding only T1, T2 and the byte at 0xE0. The casts keep negative
// values as two's complement, so −36 is stored as one byte and −400 as a 16-bit word.
link::PrinterParaBlock FeedBlock(std::int16_t t1, std::int16_t t2, std::int8_t e) {
  link::PrinterParaBlock p{};
  link::bytes_le::put16(p.data(), link::para_off::kT1, static_cast<std::uint16_t>(t1));
  link::bytes_le::put16(p.data(), link::para_off::kT2, static_cast<std::uint16_t>(t2));
  p[0xE0] = static_cast<std::uint8_t>(e);
  return p;
}

TEST(SwathFeed, BaseAndTestPrintTable) {
  const link::PrinterParaBlock p = FeedBlock(90, 270, -36);
  const ConstParaSpan ps(p);
  // 360 rows at 720 dpi = 1,440 units.
  FeedInputs in{360, 720, 4, 0};
  const std::uint32_t factor = Kest_GetStepFactor(4, ps, TestPrintFlags{});
  // The base is computed apart from Kest_CalcFeed. 1,440 × 35,860 = 51,638,400 fits in 32 bits,
  // and the division truncates.
  const std::uint32_t base = 1440u * 35860u / factor;
  EXPECT_EQ(Kest_CalcFeed(in, ps, TestPrintFlags{}), base);
  struct Case {
    std::uint8_t pattern;
    std::uint32_t s;
    std::int64_t want;
  };
  const std::int64_t b = base;
  // b and q are signed 64-bit values, so products with negative parameters such as q × −36 stay
  // negative until the final cast.
  const std::int64_t q = b >> 2;
  // Patterns 24, 26 and 23 scale q by T1 (90), T2 (270) and the byte at 0xE0 (−36) over 180.
  // Pattern 22 uses a fixed 180. A quarter, half or three quarters of b is then added. Pattern 99
  // is not in the table and gets the plain base.
  const Case cases[] = {
      {2, 1, b >> 1}, {2, 2, 0}, {17, 3, b >> 1},
      {21, 1, static_cast<std::int64_t>(b - b / 10.0)}, {21, 3, static_cast<std::int64_t>(b + b / 10.0)},
      {21, 7, b}, {21, 4, 0},
      {35, 0, 20000}, {35, 3, 100},
      {7, 5, q}, {19, 0, q}, {33, 2, q},
      {24, 0, static_cast<std::int64_t>(q * 90 / 180.0 + q)},
      {22, 0, static_cast<std::int64_t>(q * 180 / 180.0 + q)},
      {26, 0, static_cast<std::int64_t>(q * 270 / 180.0 + (b >> 1))},
      {23, 0, static_cast<std::int64_t>(q * -36 / 180.0 + ((3 * b) >> 2))},
      {30, 0, b >> 3}, {30, 1, q},
      {99, 4, b},
  };
  for (const Case& c : cases) {
    in.SwathCount = c.s;
    const TestPrintFlags t{true, c.pattern};
    // A double in `want` was truncated toward zero before this cast, so it must match the
    // builder's integer result exactly.
    EXPECT_EQ(Kest_CalcFeed(in, ps, t), static_cast<std::uint32_t>(c.want)) << int(c.pattern) << " s=" << c.s;
  }
  // A negative adjustment feeds nothing.
  const link::PrinterParaBlock neg = FeedBlock(-400, 0, 0);
  in.SwathCount = 0;
  // With T1 = −400, pattern 24 gives q × −400/180 + q ≈ −1.22q. A negative result is clamped to 0
  // rather than wrapping to a huge unsigned feed.
  EXPECT_EQ(Kest_CalcFeed(in, ConstParaSpan(neg), TestPrintFlags{true, 24}), 0u);
}

// The real queue with slot buffers of the test, and a thread that takes ready
// swaths the way the transmit thread does and keeps a copy of each.
struct Sent {
  std::uint32_t DataSize, Pstart, PEnd, NextStart, Feed;
  std::uint8_t Dir;
  std::uint16_t Mode, FeedUnits, LampWord;
  // Copied out of the slot before it is freed, so checks still see the bytes after the slot is
  // reused.
  std::vector<std::uint8_t> Data;
};

// Drives Kest_BuildSwath against the global queue and link words. Every test makes its own rig,
// and each rig resets that global state on entry and exit.
class SwathRig {
public:
  // StopReq points at gAbortRequest, so raising the abort flag also reaches a builder waiting for
  // a free slot. Slot buffers are filled with 0xAA so any padding not written by the builder shows
  // up in the data checks.
  explicit SwathRig(std::size_t slotBytes = 1024 * 1024) : scoped_(clock_) {
    ResetDriverState();
    link::ClearNetLinkWords(*link::pLink);
    link::Hr_SwathQueueInit();
    link::pLink->StopReq = &gAbortRequest;
    for (std::size_t i = 0; i < link::kSwathSlots; ++i) {
      bufs_[i].assign(slotBytes, 0xAA);  // stale bytes that must never travel
      link::gSwathQueue.Slots[i].Buffer = bufs_[i].data();
    }
    env.XDPI = 720;
    env.YDPI = 720;
    // With YDPI 720 a pass carries 180 × 2,880 / 720 = 720 feed units, the figure the build tests
    // expect.
    env.FeedLines = 180;
    env.DirCode = 12;
    env.SlotBytes = slotBytes;
    link::pLink->TxEnable = 1;
  }
  // The collector is stopped first so it cannot touch a slot while the queue is reset. Slot
  // pointers are then nulled because bufs_ dies with the rig.
  ~SwathRig() {
    StopCollector();
    link::ClearNetLinkWords(*link::pLink);
    link::Hr_SwathQueueInit();
    for (auto& s : link::gSwathQueue.Slots) s.Buffer = nullptr;
    ResetDriverState();
  }
  void StartCollector() {
    run_ = true;
    collector_ = std::thread([this] {
      while (run_.load()) {
        // Takes ready swaths in queue order, so sent_ keeps the order in which the builder
        // released them.
        if (link::SwathRecord* r = link::Hr_GetReadySwath()) {
          Sent s{r->DataSize, r->Pstart, r->PEnd, r->NextStart, r->Feed, r->Dir, r->Mode, r->FeedUnits, r->LampWord,
                 std::vector<std::uint8_t>(r->Data, r->Data + r->DataSize)};
          {
            std::lock_guard<std::mutex> g(m_);
            sent_.push_back(std::move(s));
          }
          // Freeing only after the copy hands the slot back to the builder. Without a collector
          // the ring fills, which the stop-path test relies on.
          link::Hr_FreeSwath(r);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  void StopCollector() {
    run_ = false;
    if (collector_.joinable()) collector_.join();
  }
  // Releases the held swath as ClosePrint does and waits for the queue to empty.
  std::vector<Sent> Finish() {
    if (hold.Held != nullptr) {
      // The held swath leaves with NextStart 0, which marks it as the last swath of the job.
      hold.Held->NextStart = 0;
      link::Hr_SwathReady(hold.Held);
      hold.Held = nullptr;
    }
    link::Hr_SetSwathJobEnd();
    while (link::Hr_SwathSlotsInUse() != 0) std::this_thread::yield();
    StopCollector();
    std::lock_guard<std::mutex> g(m_);
    return sent_;
  }
  // One head buffer of `columns` 360-byte columns, every byte `v`.
  SwathArgs Args(std::uint32_t dir, std::uint32_t first, std::uint32_t last, std::uint32_t feed,
                 std::uint8_t dirMode, std::uint8_t v = 0x5A) {
    // Each call replaces heads_, so the spans in earlier SwathArgs stop being valid. Use the
    // returned args before calling Args again.
    heads_.assign(4, std::vector<std::uint8_t>(800 * 360, v));
    SwathArgs a;
    for (std::size_t h = 0; h < 4; ++h) a.Heads[h] = heads_[h];
    a.Dir = dir;
    a.First = first;
    a.Last = last;
    a.SliceNum = 800;
    a.Feed = feed;
    a.DirMode = dirMode;
    a.Lamp = 0x21;
    return a;
  }
  // Returns 1 when the swath was accepted and 0 when the build ended without queuing it.
  int Build(const SwathArgs& a) { return Kest_BuildSwath(a, env, hold, link::pLink); }

  SwathEnv env;
  SwathHold hold;

private:
  platform::FakeClock clock_;
  platform::ScopedClock scoped_;
  std::array<std::vector<std::uint8_t>, link::kSwathSlots> bufs_;
  std::vector<std::vector<std::uint8_t>> heads_;
  std::atomic<bool> run_{false};
  std::thread collector_;
  std::mutex m_;
  std::vector<Sent> sent_;
};

// A First of 0xFFFFFFFF with Last 0 is an empty pass. It is not queued but counted in PendingEmpty
// and SwathCount. The next inked swath first releases the held one, then one feed-only record,
// then itself at Finish.
TEST(SwathBuild, EmptyPassesFoldIntoOneFeedRecordBeforeTheNextInk) {
  SwathRig rig;
  rig.StartCollector();
  ASSERT_EQ(rig.Build(rig.Args(0, 64, 320, 1000, 2)), 1);
  for (std::uint32_t f : {100u, 200u, 300u}) ASSERT_EQ(rig.Build(rig.Args(0, 0xFFFFFFFF, 0, f, 2)), 1);
  EXPECT_EQ(rig.hold.PendingEmpty, 3u);
  EXPECT_EQ(rig.hold.SwathCount, 4u);
  ASSERT_EQ(rig.Build(rig.Args(0, 128, 256, 400, 2)), 1);
  const std::vector<Sent> sent = rig.Finish();
  ASSERT_EQ(sent.size(), 3u);
  const std::uint32_t s0 = Kest_GetSwathStart(720, 64, 320, 800, 0);
  const std::uint32_t e0 = Kest_GetSwathEnd(720, 64, 320, 800, 0);
  EXPECT_EQ(sent[0].Pstart, s0);
  EXPECT_EQ(sent[0].PEnd, e0);
  EXPECT_EQ(sent[0].NextStart, e0) << "released by an empty pass with NextStart as it stood";
  EXPECT_EQ(sent[0].Feed, 1000u);
  EXPECT_EQ(sent[0].FeedUnits, 180u * 2880 / 720);
  EXPECT_EQ(sent[0].LampWord, 0x21);
  // The feed-only record: the summed feed, the folded rows, positions 0.
  EXPECT_EQ(sent[1].DataSize, 0u);
  EXPECT_EQ(sent[1].Feed, 600u);
  // Three passes of 720 units fold into 2,160 units, together with the summed feed 100 + 200 +
  // 300.
  EXPECT_EQ(sent[1].FeedUnits, 3u * 180 * 2880 / 720);
  EXPECT_EQ(sent[1].Pstart, 0u);
  EXPECT_EQ(sent[1].PEnd, 0u);
  EXPECT_EQ(sent[1].NextStart, 0u);
  EXPECT_EQ(sent[1].LampWord, 0x21);
  EXPECT_EQ(sent[2].NextStart, 0u) << "the job's last swath";
  EXPECT_EQ(sent[2].Feed, 400u);
  // Data: 4n interleaved bytes of 0x5A, then zeros up to DataSize.
  for (const Sent* s : {&sent[0], &sent[2]}) {
    // n is the column count times 360 bytes per head. Everything past the 4n interleaved bytes
    // must be 0 rather than the slot's 0xAA fill.
    const std::uint32_t n = Kest_GetSwathLength(720, s->Pstart, s->PEnd) * 360;
    ASSERT_EQ(s->DataSize, Kest_SwathDataSize(4 * n));
    for (std::uint32_t i = 0; i < s->DataSize; ++i) {
      ASSERT_EQ(s->Data[i], i < 4 * n ? 0x5A : 0) << "byte " << i << " of " << s->DataSize;
    }
  }
}

// Pending empty passes with no later ink produce no record. Only the held inked swath reaches the
// collector.
TEST(SwathBuild, EmptyPassesAtTheEndSendNothing) {
  SwathRig rig;
  rig.StartCollector();
  ASSERT_EQ(rig.Build(rig.Args(0, 64, 320, 1000, 2)), 1);
  ASSERT_EQ(rig.Build(rig.Args(0, 0xFFFFFFFF, 0, 500, 2)), 1);
  // An empty earlier layer round changes nothing.
  ASSERT_EQ(rig.Build(rig.Args(0, 0xFFFFFFFF, 0, 0, 0)), 1);
  EXPECT_EQ(rig.hold.PendingEmpty, 1u);
  EXPECT_EQ(rig.hold.SwathCount, 2u);
  EXPECT_EQ(rig.Finish().size(), 1u);
}

TEST(SwathBuild, NextStartAndModeByDirectionCode) {
  struct Case {
    std::uint8_t code;
    std::uint32_t dir0, dir1;
    std::uint32_t first1, last1;
  };
  // The second swath starts inside the first one's span in every case.
  const Case cases[] = {
      {12, 0, 0, 128, 256},
      {11, 1, 0, 128, 256},  // held reverse swath, next forward: the smaller
      {11, 0, 1, 128, 256},  // held forward swath, next reverse: the larger
      {10, 0, 0, 128, 256},
  };
  for (const Case& c : cases) {
    SwathRig rig;
    rig.env.DirCode = c.code;
    rig.env.PrintMode = 1;
    rig.StartCollector();
    ASSERT_EQ(rig.Build(rig.Args(c.dir0, 64, 640, 0, 2)), 1);
    ASSERT_EQ(rig.Build(rig.Args(c.dir1, c.first1, c.last1, 0, 2)), 1);
    const std::vector<Sent> sent = rig.Finish();
    ASSERT_EQ(sent.size(), 2u);
    const std::uint32_t start1 = Kest_GetSwathStart(720, c.first1, c.last1, 800, c.dir1);
    std::uint32_t want = start1;
    // Under code 11 the held swath's NextStart is the larger of the next start and the held PEnd
    // when the next swath is reverse, and the smaller when it is forward. Other codes use the next
    // start unchanged.
    if (c.code == 11) want = c.dir1 == 1 ? std::max(start1, sent[0].PEnd) : std::min(start1, sent[0].PEnd);
    EXPECT_EQ(sent[0].NextStart, want) << int(c.code) << " " << c.dir0 << c.dir1;
    if (c.code == 11) {
      EXPECT_NE(want, start1) << "the case must tell the rule from the plain one";
    }
    // Mode in print mode 1: 2 for reverse under code 11, else by the counter's parity.
    const auto mode = [&](std::uint32_t dir, std::uint32_t count) -> std::uint16_t {
      // Under codes 10 and 12 the first swath (count 0) gets mode 1 and the second gets 2.
      return c.code == 11 ? (dir == 1 ? 2 : 1) : ((count & 1) ? 2 : 1);
    };
    EXPECT_EQ(sent[0].Mode, mode(c.dir0, 0));
    EXPECT_EQ(sent[1].Mode, mode(c.dir1, 1));
    EXPECT_EQ(sent[0].Feed, 0u);
    EXPECT_EQ(sent[0].FeedUnits, 0u) << "no feed, no units";
  }
}

TEST(SwathBuild, EarlyLayerRoundsDoNotCountAndCarryNoFeed) {
  SwathRig rig;
  rig.StartCollector();
  ASSERT_EQ(rig.Build(rig.Args(0, 64, 320, 0, 0)), 1);
  // DirMode 0 leaves SwathCount at 0, and the swath goes out with no feed.
  EXPECT_EQ(rig.hold.SwathCount, 0u);
  ASSERT_EQ(rig.Build(rig.Args(0, 64, 320, 900, 2)), 1);
  EXPECT_EQ(rig.hold.SwathCount, 1u);
  const std::vector<Sent> sent = rig.Finish();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Feed, 0u);
  EXPECT_EQ(sent[0].FeedUnits, 0u);
  EXPECT_EQ(sent[1].Feed, 900u);
  // FeedUnits comes from FeedLines and YDPI, not from the 900 feed value.
  EXPECT_EQ(sent[1].FeedUnits, 720u);
}

TEST(SwathBuild, LongEmptyRunsAreSplitBelow65535UnitsInWholePasses) {
  SwathRig rig;
  rig.env.YDPI = 360;
  // 3,000 × 2,880 / 360 = 24,000 units per pass. Five passes make 120,000 units and 35,000 feed in
  // all.
  rig.env.FeedLines = 3000;  // 24,000 units a pass
  rig.StartCollector();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.Build(rig.Args(0, 0xFFFFFFFF, 0, 7000, 2)), 1);
  // The inked swath releases the five folded passes as feed-only records.
  ASSERT_EQ(rig.Build(rig.Args(0, 64, 320, 0, 2)), 1);
  const std::vector<Sent> sent = rig.Finish();
  std::uint64_t feed = 0, units = 0;
  std::size_t records = 0;
  for (const Sent& s : sent) {
    if (s.DataSize != 0) continue;
    ++records;
    feed += s.Feed;
    units += s.FeedUnits;
    EXPECT_LE(s.FeedUnits, 65535u);
    EXPECT_EQ(s.FeedUnits % 24000u, 0u) << "a record carries whole passes";
  }
  EXPECT_EQ(records, 3u);  // 2 + 2 + 1 passes: three passes would pass the unit limit
  EXPECT_EQ(feed, 35000u);
  EXPECT_EQ(units, 120000u);
}

TEST(SwathBuild, NoSlotEndsTheBuildAndOnlyAStopSetsErrorCode) {
  enum What { kAbort, kPrinterStop, kPrintEnd, kThreadEnded };
  for (What w : {kAbort, kPrinterStop, kPrintEnd, kThreadEnded}) {
    // Two builds take both slots because nothing frees them, so the third build can only wait.
    SwathRig rig;  // no collector: the ring fills up
    ASSERT_EQ(rig.Build(rig.Args(0, 64, 320, 0, 2)), 1);
    ASSERT_EQ(rig.Build(rig.Args(0, 64, 320, 0, 2)), 1);
    std::thread flag([w] {
      // Set once the builder can only wait (both slots in use).
      while (link::Hr_SwathSlotsInUse() != 2) std::this_thread::yield();
      switch (w) {
        case kAbort: gAbortRequest = 1; break;
        case kPrinterStop: link::pLink->PrintStopFlag = 1; break;
        case kPrintEnd: link::pLink->PrintEndFlag = 1; break;
        case kThreadEnded: link::pLink->ThreadEnded = 1; break;
      }
    });
    // Each of the four flags ends the waiting build with 0.
    EXPECT_EQ(rig.Build(rig.Args(0, 64, 320, 0, 2)), 0) << w;
    flag.join();
    // ErrorCode is set to 1 only for abort and printer stop. Print end and an ended thread leave
    // it at 0.
    EXPECT_EQ(link::pLink->ErrorCode.load(), (w == kAbort || w == kPrinterStop) ? 1u : 0u) << w;
  }
}

TEST(SwathBuild, ASwathLargerThanItsSlotIsRefused) {
  SwathRig rig(16 * 1024);
  // A swath too big for a 16 KiB slot is refused before any slot is taken, so the queue stays
  // empty.
  EXPECT_EQ(rig.Build(rig.Args(0, 64, 640, 0, 2)), 0);
  EXPECT_EQ(link::Hr_SwathSlotsInUse(), 0) << "no slot was taken";
}

}  // namespace
}  // namespace palvor::engine
