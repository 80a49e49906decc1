// The job's buffer plan per layout, its allocation against available memory
// (refusals and every mapping failure leave nothing behind), the strip state
// (in-pointers by true modulo, the plane-offset flag) and the two job records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/pass_info.h"
#include "engine/soft_dots.h"
#include "link/swath_queue.h"
#include "platform/mapped_buffer.h"
#include "platform/trace.h"

namespace {

using namespace palvor::engine;
using palvor::link::PrinterParaBlock;
namespace platform = palvor::platform;

constexpr TestPrintFlags kNoTest{};

void Put16(PrinterParaBlock& p, std::size_t at, int v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(static_cast<unsigned>(v) >> 8);
}

PrinterParaBlock Para(std::uint8_t layout, std::uint8_t order = 0, int t1 = 10, int t2 = -20) {
  PrinterParaBlock p{};
  p[0xE6] = layout;
  p[0x49] = order;
  Put16(p, 0x1C4, t1);
  Put16(p, 0x1C6, t2);
  return p;
}

JobProp Job(std::uint32_t xdpi, std::uint32_t ydpi, std::uint32_t width, std::uint32_t colors) {
  JobProp j;
  j.Signature = kJobSignature;
  j.XDPI = xdpi;
  j.YDPI = ydpi;
  j.Width = width;
  j.BytesPerLine = (width + 3) / 4;
  j.Height = 100;
  j.Colors = colors;
  j.Bits = 1;
  j.Pass = ydpi / 180;
  return j;
}

JobBufferPlan PlanFor(const PrinterParaBlock& p, const JobProp& j, TestPrintFlags t = kNoTest,
                      std::uint32_t maxOffset = 2800, std::uint32_t outSize = 1000000) {
  const JobRecord r = Kest_RecordJobValues(j);
  return Kest_PlanJobBuffers(
      Kest_JobPlanInputs(j.XDPI, j.YDPI, j.Width + 4 * j.XDPI, j, p, t, r, maxOffset, false, outSize));
}

TEST(JobPlan, SixtyFourKilobyteSteps) {
  EXPECT_EQ(Kest_RingBytes(256, 1024), 2u * 65536);      // 256 x 1024 x 2 = 2^19 exactly
  EXPECT_EQ(Kest_RingBytes(256, 1023), 65536u);
  EXPECT_EQ(Kest_RingBytes(0, 1024), 65536u);
  EXPECT_EQ(Kest_RingBytes(512, 1024), 3u * 65536);
}

TEST(JobPlan, RingHeightsPerLayout) {
  // YDPI 720, base 180, T1 10, T2 -20: A 976, P 256, Q 1,696, D2 1,616.
  // Layouts 4 and 12 lag by colour, not by group; their second and third sets
  // are never printed (no print mode 6 or 7), so they keep the layout's height.
  constexpr std::uint32_t A = 976, P = 256, Q = 1696, D2 = 1616;
  const struct {
    const char* name;
    std::uint8_t layout, order;
    TestPrintFlags t;
    std::uint32_t plane[10];
    std::uint32_t set1[8], set2[8];
  } cases[] = {
      {"4", 4, 0, kNoTest, {A, A, A, A, A, A, P, P, D2, D2}, {P, P, P, P, P, P, P, P}, {P, P, P, P, P, P, P, P}},
      {"4 order 1", 4, 1, kNoTest, {P, P, P, P, P, P, A, A, D2, D2}, {P, P, P, P, P, P, P, P},
       {P, P, P, P, P, P, P, P}},
      {"nibble 13", 13, 0, kNoTest, {A, A, A, A, A, A, P, P, D2, D2}, {P, P, P, P, P, P, P, P},
       {P, P, P, P, P, P, P, P}},
      {"12", 12, 0, kNoTest, {A, A, A, A, P, P, D2, D2, P, P}, {P, P, P, P, P, P, P, P}, {P, P, P, P, P, P, P, P}},
      {"12 order 1", 12, 1, kNoTest, {P, P, P, P, A, A, D2, D2, P, P}, {P, P, P, P, P, P, P, P},
       {P, P, P, P, P, P, P, P}},
      {"9", 9, 0, kNoTest, {P, P, P, P, P, P, P, Q, P, P}, {A, A, A, A, A, A, A, A}, {Q, Q, Q, Q, Q, Q, Q, Q}},
      // Planes 9 and 10 lag 2B + T2 = 1,360 rows: their rings grow past it.
      {"9 order 1", 9, 1, kNoTest, {Q, Q, Q, Q, Q, Q, Q, Q, 1361, 1361}, {A, A, A, A, A, A, A, A},
       {P, P, P, P, P, P, P, P}},
      {"6", 6, 0, kNoTest, {P, P, P, P, P, P, P, P, P, P}, {A, A, A, A, A, A, A, A}, {Q, Q, Q, Q, Q, Q, Q, Q}},
      {"8", 8, 0, kNoTest, {P, P, P, P, P, P, P, P, P, P}, {A, A, A, A, A, A, A, A}, {Q, Q, Q, Q, Q, Q, Q, Q}},
      {"10", 10, 0, kNoTest, {P, P, P, P, P, P, P, P, P, P}, {A, A, A, A, A, A, A, A}, {Q, Q, Q, Q, Q, Q, Q, Q}},
      {"11", 11, 0, kNoTest, {P, P, P, P, P, P, P, P, P, P}, {A, A, A, A, A, A, A, A}, {Q, Q, Q, Q, Q, Q, Q, Q}},
      // The test print's base dpi is 720: A = (720 + 64) x 4 = 3,136.
      {"test print", 9, 1, TestPrintFlags{true, 2}, {3136, 3136, 3136, 3136, P, P, P, P, P, P},
       {P, P, P, P, P, P, P, P}, {P, P, P, P, P, P, P, P}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JobBufferPlan plan = PlanFor(Para(c.layout, c.order), Job(720, 720, 8000, 10), c.t);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(plan.RingHeight[0][i], c.plane[i]) << "plane " << i + 1;
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(plan.RingHeight[1][i], c.set1[i]) << "set 2 plane " << i + 1;
      EXPECT_EQ(plan.RingHeight[2][i], c.set2[i]) << "set 3 plane " << i + 1;
    }
    EXPECT_EQ(plan.RingHeight[0][10], 0u);  // O and B: no ring
    EXPECT_EQ(plan.RingHeight[1][8], 0u);   // the further sets serve planes 1-8
  }

  // T1 70 in layout 4: planes 1-6 lag (180 + 70) x 4 = 1,000 rows (1,002 on
  // odd rows), more than A: each ring is one row taller than its lag.
  const JobBufferPlan raised = PlanFor(Para(4, 0, 70), Job(720, 720, 8000, 10));
  const std::uint32_t want[6] = {1003, 1001, 1003, 1001, 1001, 1003};  // Y M C K LC LM
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(raised.RingHeight[0][i], want[i]) << "plane " << i + 1;
  // T2 100 in layout 9, order 1: every group-0 plane lags 1,840 rows.
  const JobBufferPlan raised9 = PlanFor(Para(9, 1, 10, 100), Job(720, 720, 8000, 10));
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(raised9.RingHeight[0][i], 1841u) << "plane " << i + 1;
  // T1 70 in layout 6 at 720 x 720 (print mode 6): the second set lags 1,000
  // rows (1,002 on odd rows), past A; in layout 8 at the same resolution (mode
  // 1) that set is never printed and keeps A.
  const JobBufferPlan raised6 = PlanFor(Para(6, 0, 70), Job(720, 720, 8000, 8));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(raised6.RingHeight[1][i], want[i]) << "plane " << i + 1;
  const JobBufferPlan kept8 = PlanFor(Para(8, 0, 70), Job(720, 720, 8000, 8));
  EXPECT_EQ(kept8.RingHeight[1][0], A);

  // Planes beyond Colors get nothing.
  const JobBufferPlan six = PlanFor(Para(4), Job(720, 720, 8000, 6));
  EXPECT_EQ(six.Planes, 6u);
  EXPECT_EQ(six.RingHeight[0][6], 0u);
  EXPECT_EQ(six.RingHeight[1][6], 0u);
  EXPECT_EQ(six.RingHeight[1][5], P);
}

TEST(JobPlan, SizesOfOneJob) {
  // 8,000 columns at 720 x 720, ten colours, layout 4: W = 10,880.
  const JobBufferPlan plan = PlanFor(Para(4), Job(720, 720, 8000, 10));
  EXPECT_EQ(plan.W, 10880u);
  EXPECT_EQ(plan.RowBytes, 2720u);
  EXPECT_EQ(plan.LinesPerStrip, 720u);
  EXPECT_EQ(plan.SourceSets, 1u);
  EXPECT_EQ(plan.RingBytes[0][0], 2686976u);  // A: 976 x 10,880 x 2 >> 19 = 40, + 1 steps
  EXPECT_EQ(plan.RingBytes[0][6], 720896u);   // P
  EXPECT_EQ(plan.RingBytes[0][8], 4456448u);  // D2
  EXPECT_EQ(plan.FifoBytes, 65536u);
  // Columns: ((2000 + 31) down to 32 = 2016) + 2800 / 4 + 31 = 2747 >> 5 = 85;
  // 85 x 23,040 = 1,958,400 >> 16 = 29, + 1 steps.
  EXPECT_EQ(plan.ColumnBytes, 1966080u);
  // Soften table, group 0 (six A, two P, two D2), sets 2 and 3 (eight P
  // each), FIFO, ten column buffers.
  EXPECT_EQ(plan.GlobalBytes, 1048576u + 6 * 2686976u + 2 * 720896u + 2 * 4456448u + 16 * 720896u + 65536u +
                                  10 * 1966080u);
  EXPECT_EQ(plan.SourceBytes, 1966080u);  // 720 rows
  EXPECT_EQ(plan.PassRows, 720u);
  EXPECT_EQ(plan.PassBytes, 1966080u);
  // X: (10,880 + 2,800) x 360 >> 16 = 75, + 1 = 76 << 18 = 19,922,944 / 3.
  EXPECT_EQ(plan.X, 6640981u);
  EXPECT_EQ(plan.MaxFormatBufSize, 13281962u);
  EXPECT_EQ(plan.SwathBytes, 79691772u);
  EXPECT_EQ(plan.SwathSlotBytes, 26563924u);
  EXPECT_EQ(plan.TotalBytes, plan.GlobalBytes + 10 * 1966080u + 10 * 1966080u + 79691772u + 4 * 1000000u);

  // Print modes 6 and 7 keep three source sets for planes 1-8 and three row
  // groups of 180 rows in each pass buffer (layout 9 at 360 x 360 is mode 7).
  const JobBufferPlan high = PlanFor(Para(9), Job(360, 360, 8000, 8));
  EXPECT_EQ(high.SourceSets, 3u);
  EXPECT_EQ(high.LinesPerStrip, 360u);
  EXPECT_EQ(high.PassRows, 540u);

  // A pass buffer holds at least the rows the head formatters read: 540 for
  // the three-head layouts, 720 in test prints, else the strip.
  const struct {
    std::uint8_t layout;
    TestPrintFlags t;
    std::uint32_t xdpi, ydpi, rows;
  } rows[] = {
      {4, kNoTest, 360, 360, 360},   {12, kNoTest, 360, 180, 180}, {6, kNoTest, 360, 180, 360},
      {8, kNoTest, 360, 360, 540},   {9, kNoTest, 540, 360, 540},  {10, kNoTest, 540, 360, 540},
      {11, kNoTest, 540, 720, 720},  {4, TestPrintFlags{true, 1}, 360, 180, 720},
  };
  for (const auto& r : rows)
    EXPECT_EQ(PlanFor(Para(r.layout), Job(r.xdpi, r.ydpi, 8000, 8), r.t).PassRows, r.rows) << int(r.layout);
}

class JobBuffersTest : public testing::Test {
protected:
  void TearDown() override {
    Kest_FreeJobBuffers();
    platform::SetAvailableMemoryForTests(std::nullopt);
    platform::SetMapFailureForTests(std::nullopt);
    ResetSoftDots();
    ResetPassInfo();
  }
  static void ExpectNothingHeld() {
    EXPECT_FALSE(gJobBuffers.Allocated);
    EXPECT_EQ(gJobBuffers.SoftenTable, nullptr);
    EXPECT_EQ(gJobBuffers.SrcImageBuf[0][0], nullptr);
    EXPECT_EQ(gJobBuffers.PassBuf[0], nullptr);
    EXPECT_EQ(gJobBuffers.OutBuf[3], nullptr);
    EXPECT_EQ(gRowFifo.Rows, nullptr);
    for (const auto& slot : palvor::link::gSwathQueue.Slots) EXPECT_EQ(slot.Buffer, nullptr);
  }
  // A small job: 1,000 columns at 360 x 360, six colours, layout 4.
  PrinterParaBlock para_ = Para(4);
  JobProp job_ = Job(360, 360, 1000, 6);
  JobBufferPlan plan_ = PlanFor(para_, job_, kNoTest, 1400, 400000);
};

TEST_F(JobBuffersTest, AllocatesEveryBufferAndFreesThemAll) {
  platform::TraceCapture trace;
  ASSERT_EQ(Kest_AllocJobBuffers(plan_), 1);
  // W = 1,000 + 4 x 360 = 2,440.
  EXPECT_TRUE(trace.contains("MAX_SWATHBUF_SIZE:" + std::to_string(6 * plan_.X)));
  EXPECT_TRUE(trace.contains("XDPI:360 YDPI:360  width:2440 Locate pSrc:" +
                             std::to_string(6 * plan_.SourceBytes / 1024) + "k pass:"));
  ASSERT_TRUE(gJobBuffers.Allocated);
  // Every buffer is writable over its planned size (the sanitizer and the
  // mapping bounds catch a short one) and starts zeroed.
  EXPECT_EQ(gJobBuffers.SoftenTable[kSoftenTableBytes - 1], 0);
  std::memset(gJobBuffers.SoftenTable, 0xFF, kSoftenTableBytes);
  for (std::size_t set = 0; set < kRingSets; ++set)
    for (std::size_t i = 0; i < kPlaneCount; ++i) {
      const DelayRing& ring = gJobBuffers.Rings[set][i];
      EXPECT_EQ(ring.Rows != nullptr, plan_.RingHeight[set][i] != 0) << set << "/" << i;
      if (ring.Rows) std::memset(ring.Rows, 1, plan_.RingBytes[set][i]);
    }
  // The rings do not overlap: writing each one left the first byte of the
  // others as written.
  EXPECT_EQ(gJobBuffers.Rings[0][0].Rows[0], 1);
  ASSERT_NE(gRowFifo.Rows, nullptr);
  EXPECT_EQ(gRowFifo.Capacity, plan_.LinesPerStrip);
  for (std::size_t i = 0; i < kPlaneCount; ++i) {
    const bool present = i < 6;
    EXPECT_EQ(gJobBuffers.SrcImageBuf[0][i] != nullptr, present) << i;
    EXPECT_EQ(gJobBuffers.PassBuf[i] != nullptr, present) << i;
    EXPECT_EQ(gJobBuffers.ColumnBuf[i] != nullptr, present) << i;
    EXPECT_EQ(gJobBuffers.SrcImageBuf[1][i], nullptr) << i;  // one source set outside modes 6 and 7
    if (present) {
      EXPECT_EQ(gJobBuffers.SrcImageBuf[0][i][plan_.SourceBytes - 1], 0);
      std::memset(gJobBuffers.SrcImageBuf[0][i], 2, plan_.SourceBytes);
      std::memset(gJobBuffers.PassBuf[i], 3, plan_.PassBytes);
      std::memset(gJobBuffers.ColumnBuf[i], 4, plan_.ColumnBytes);
    }
  }
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(palvor::link::gSwathQueue.Slots[k].Buffer, gJobBuffers.SwathBuf + k * plan_.SwathSlotBytes);
  std::memset(gJobBuffers.SwathBuf, 5, plan_.SwathBytes);
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_NE(gJobBuffers.OutBuf[k], nullptr);
    std::memset(gJobBuffers.OutBuf[k], 6, plan_.OutSize);
  }
  EXPECT_EQ(gJobBuffers.OutBuf[1], gJobBuffers.OutBuf[0] + 400000);

  EXPECT_EQ(Kest_FreeJobBuffers(), 1);
  ExpectNothingHeld();
  EXPECT_EQ(Kest_FreeJobBuffers(), 1);  // safe with nothing allocated
}

TEST_F(JobBuffersTest, ThePlanIsCheckedAgainstAvailableMemoryFirst) {
  platform::SetAvailableMemoryForTests(plan_.TotalBytes - 1);
  {
    platform::TraceCapture trace;
    EXPECT_EQ(Kest_AllocJobBuffers(plan_), 0);
    EXPECT_TRUE(trace.contains("job buffers need " + std::to_string(plan_.TotalBytes >> 10) + "k"));
  }
  ExpectNothingHeld();
  platform::SetAvailableMemoryForTests(plan_.TotalBytes);
  EXPECT_EQ(Kest_AllocJobBuffers(plan_), 1);
  // A refusal for the next job also gives back what the last one held.
  platform::SetAvailableMemoryForTests(0);
  EXPECT_EQ(Kest_AllocJobBuffers(plan_), 0);
  ExpectNothingHeld();
}

TEST_F(JobBuffersTest, EveryMappingFailureReleasesWhatWasMapped) {
  // Global block, six source buffers, six pass buffers, swath, output.
  // Each failure traces the buffer that failed with the system error.
  const char* failed[] = {"GlobalBuf",     "SrcImageBufY",  "SrcImageBufM",  "SrcImageBufC",  "SrcImageBufK",
                          "SrcImageBufLC", "SrcImageBufLM", "OnePassOutBuf", "OnePassOutBuf", "OnePassOutBuf",
                          "OnePassOutBuf", "OnePassOutBuf", "OnePassOutBuf", "OnePassOutBuf", "OnePassOutBuf"};
  const unsigned maps = 1 + 6 + 6 + 1 + 1;
  for (unsigned ok = 0; ok < maps; ++ok) {
    platform::SetMapFailureForTests(ok);
    platform::TraceCapture trace;
    EXPECT_EQ(Kest_AllocJobBuffers(plan_), 0) << ok;
    EXPECT_TRUE(trace.contains(std::string(failed[ok]) + "->Fail: 12 !!!\n")) << ok;
    ExpectNothingHeld();
  }
  platform::SetMapFailureForTests(maps);
  EXPECT_EQ(Kest_AllocJobBuffers(plan_), 1);
}

TEST_F(JobBuffersTest, StripDataSetsInPointersByTrueModulo) {
  EXPECT_FALSE(Kest_InitStripData(job_, para_, kNoTest, job_.BytesPerLine, 0));  // nothing allocated

  // Layout 4 at 720 x 720, T1 10, T2 -20: Y (odd row) lags 762, K 760, W 0, LK 1,360.
  const PrinterParaBlock p = Para(4);
  const JobProp j = Job(720, 720, 1000, 10);
  const JobBufferPlan plan = PlanFor(p, j, kNoTest, 2800, 400000);
  ASSERT_EQ(Kest_AllocJobBuffers(plan), 1);
  std::memset(gJobBuffers.SrcImageBuf[0][0], 7, plan.SourceBytes);
  std::memset(gJobBuffers.Rings[0][0].Rows, 7, plan.RingBytes[0][0]);
  {
    platform::TraceCapture trace;
    ASSERT_TRUE(Kest_InitStripData(j, p, kNoTest, j.BytesPerLine, 1));
    EXPECT_TRUE(trace.contains("Kest_InitStripData Colors:10 vertbufsize:976 vertalign:1 Y:762 M:760 C:762 K:760 "
                               "LC:760 LM:762, W:0, V:0, LK:1360, LLK1360\n"));
  }
  EXPECT_EQ(gJobBuffers.Rings[0][0].In, 762u);
  EXPECT_EQ(gJobBuffers.Rings[0][3].In, 760u);
  EXPECT_EQ(gJobBuffers.Rings[0][6].In, 0u);
  EXPECT_EQ(gJobBuffers.Rings[0][8].In, 1360u);
  EXPECT_EQ(gJobBuffers.Rings[0][0].Out, 0u);
  EXPECT_EQ(gPlaneOffsetFlag, 1);
  // The stored part of the source rows and of the ring rows is cleared.
  EXPECT_EQ(gJobBuffers.SrcImageBuf[0][0][std::size_t{plan.LinesPerStrip} * j.BytesPerLine - 1], 0);
  EXPECT_EQ(gJobBuffers.Rings[0][0].Rows[std::size_t{gJobBuffers.Rings[0][0].Height} * j.BytesPerLine - 1], 0);

  // Planes that would have to print before their rows arrive: every delay of
  // the job is raised by the deepest negative one, so each plane keeps its
  // offset to the others, none wraps round its ring and every ring is taller
  // than its delay. Y (odd row) half a nozzle below K; W without lag; LK 2B + T2.
  const struct {
    int t1, t2;
    std::uint32_t y, k, w, lk;
  } shifted[] = {
      {-400, -20, 2, 0, 880, 2240},      // K -880: everything 880 rows later
      {-200, -200, 2, 0, 80, 720},       // K -80, LK 640
      {-1000, -20, 2, 0, 3280, 4640},    // far deeper than the layout's ring
      {10, -500, 1322, 1320, 560, 0},    // LK -560 leads, the colours follow
      {-424, 300, 2, 0, 976, 3616},      // K exactly a ring's height
  };
  for (const auto& c : shifted) {
    SCOPED_TRACE(::testing::Message() << "T1 " << c.t1 << " T2 " << c.t2);
    const PrinterParaBlock neg = Para(4, 0, c.t1, c.t2);
    const JobBufferPlan np = PlanFor(neg, j, kNoTest, 2800, 400000);
    ASSERT_EQ(Kest_AllocJobBuffers(np), 1);
    ASSERT_TRUE(Kest_InitStripData(j, neg, kNoTest, j.BytesPerLine, 1));
    EXPECT_EQ(gJobBuffers.Rings[0][0].In, c.y);
    EXPECT_EQ(gJobBuffers.Rings[0][3].In, c.k);
    EXPECT_EQ(gJobBuffers.Rings[0][6].In, c.w);
    EXPECT_EQ(gJobBuffers.Rings[0][8].In, c.lk);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_GT(gJobBuffers.Rings[0][i].Height, gJobBuffers.Rings[0][i].In) << i;
    EXPECT_EQ(np.DeepestDelay, std::max({c.y, c.k, c.w, c.lk}));
  }
  // Further ring sets count only where they are printed (modes 6 and 7):
  // layout 6 with T1 -200 has group 1 at -80 rows.
  const PrinterParaBlock six = Para(6, 0, -200, -200);
  const PlaneDelays hi = Kest_JobPlaneDelays(6, 720, six, kNoTest, kModeHighXdpi);
  EXPECT_EQ(hi[1][3], 0);    // K, group 1: B + T1 = -20 rows of 180 dpi
  EXPECT_EQ(hi[0][3], 80);   // group 0: no lag
  EXPECT_EQ(hi[2][3], 720);  // group 2: 2B + T2 = 160
  const PlaneDelays lo = Kest_JobPlaneDelays(6, 720, six, kNoTest, 0);
  EXPECT_EQ(lo[0][3], 0);    // only set 0 prints: nothing leads

  // Layout 10: every group-0 plane lags 0, so the flag is clear.
  const PrinterParaBlock ten = Para(10);
  const JobProp j10 = Job(720, 720, 1000, 8);
  ASSERT_EQ(Kest_AllocJobBuffers(PlanFor(ten, j10, kNoTest, 2800, 400000)), 1);
  ASSERT_TRUE(Kest_InitStripData(j10, ten, kNoTest, j10.BytesPerLine, 6));
  EXPECT_EQ(gPlaneOffsetFlag, 0);
  EXPECT_EQ(gJobBuffers.Rings[1][0].In, 760u);    // group 1: B + T1
  EXPECT_EQ(gJobBuffers.Rings[2][0].In, 1362u);   // group 2: 2B + T2, Y on an odd row
}

TEST_F(JobBuffersTest, PassRecordPrefillsTheFifoAndBuildsTheSoftenTable) {
  // Layout 4, base 180, 720 x 720 (after its mode change: Pass 4), level 0:
  // s 84, soft lines (180 - 84) / 4 = 24, 96 rows per pass, 720 per strip.
  const PrinterParaBlock p = Para(4);
  JobProp j = Job(720, 720, 1000, 6);
  j.Pass = 4;
  const JobRecord r = Kest_RecordJobValues(j);
  PassInfo info;
  EXPECT_FALSE(Kest_InitPassInfo(info, j, r, p, kNoTest));  // no buffers
  EXPECT_EQ(info.LinesPerPass, 96u);

  ASSERT_EQ(Kest_AllocJobBuffers(PlanFor(p, j, kNoTest, 2800, 400000)), 1);
  gPassSeq = 9;
  platform::TraceCapture trace;
  ASSERT_TRUE(Kest_InitPassInfo(info, j, r, p, kNoTest));
  EXPECT_TRUE(trace.contains("\nLinesPerPass:96 gLinesPerStrip:720\n"));
  EXPECT_TRUE(trace.contains("BuildSoftenTable360 pass:4 passstep:96 softlines:24 sec0start:0 sec0end:84 "
                             "sec1start:96 sec1end:180"));
  EXPECT_EQ(info.Pass, 4);
  EXPECT_EQ(info.TruePass, 0);  // 4 / 4 = 1, halved in print mode 1
  EXPECT_EQ(info.PrintMode, 1);
  EXPECT_EQ(info.Colors, 6);
  EXPECT_EQ(info.PassReady, 1);
  EXPECT_EQ(info.SoftFlag, 1);
  EXPECT_EQ(info.bytesperline, (j.BytesPerLine + 1) / 2);
  EXPECT_EQ(info.BaseDpi, 180u);
  EXPECT_EQ(info.NozzleDpi, 180u);
  EXPECT_EQ(info.SoftLines, 24);
  EXPECT_EQ(info.SoftenLevel, 0);
  EXPECT_EQ(info.LinesInSwath, 0u);
  EXPECT_EQ(gPassSeq, 0u);
  EXPECT_EQ(gLinesPerStrip, 720u);
  ASSERT_EQ(gRowFifo.Count, 720u - 96u);
  for (std::uint32_t i = 0; i < gRowFifo.Count; ++i) ASSERT_EQ(gRowFifo.Rows[i], i);
  EXPECT_EQ(gSoftRows, 84);
  EXPECT_TRUE(std::equal(gJobBuffers.SoftenTable, gJobBuffers.SoftenTable + 900, gSoftMaskA));
}

TEST(JobRecords, TruePassAndFormatRecord) {
  const struct {
    std::uint32_t pass, ydpi;
    std::uint8_t mode, truePass;
  } cases[] = {{1, 720, 1, 1}, {8, 720, 0, 2}, {8, 720, 1, 1}, {6, 360, 0, 3}, {4, 100, 0, 4}, {12, 360, 7, 6}};
  for (const auto& c : cases) EXPECT_EQ(Kest_CalcTruePass(c.pass, c.ydpi, c.mode), c.truePass) << c.pass;

  PrinterParaBlock p = Para(4);
  p[0xE5] = 0x21;  // white layers 2, varnish layers 3
  p[0xDE] = 0x05;
  p[0xDF] = 0x20;
  p[0xE4] = 0x10;  // base dpi 90
  // A valid channel map moves colour 1 to row 0 and colour 0 to row 1.
  p[0x45] = 0x56;
  p[0x46] = 0x34;
  p[0x47] = 0x21;
  p[206] = 0xF6;  // head words -10 and 20 at 360 dpi, as the crafted geometry block
  p[207] = 0xFF;
  p[208] = 20;
  JobProp j = Job(360, 720, 1001, 8);
  const JobRecord r = Kest_RecordJobValues(j);
  const FmtInfo f = Kest_InitFormatInfo(j, r, p, kNoTest, 123456);
  EXPECT_EQ(f.LineStride, j.BytesPerLine);  // print mode 0
  EXPECT_EQ(f.Colors, 8);
  EXPECT_EQ(f.BitsPerPixel, 2);
  const std::array<std::uint8_t, 6> rows = {1, 0, 2, 3, 4, 5};
  EXPECT_EQ(f.RowMapA, rows);
  EXPECT_EQ(f.RowMapB, rows);
  EXPECT_EQ(f.BaseDpi, 90u);
  EXPECT_EQ(f.ChannelMap, kChannelMap);
  EXPECT_EQ(f.OutSize, 123456u);
  EXPECT_EQ(f.WhiteLayers, 2u);
  EXPECT_EQ(f.VarnishLayers, 3u);
  EXPECT_EQ(f.RowTypeA, (std::array<std::uint8_t, 6>{10, 6, 10, 6, 6, 6}));
  EXPECT_EQ(f.RowTypeB, (std::array<std::uint8_t, 6>{7, 7, 7, 7, 7, 10}));
  EXPECT_EQ(f.m_lampUV, 255);
  // Zero calibration bytes at 360: stagger 0, rows 0-5 of slots 0-5 at -10 +
  // 1,350, slots 16-21 at 20 + 1,350.
  EXPECT_EQ(f.m_MinOffset, 1340);
  EXPECT_EQ(f.m_MaxOffset, 1370u);

  // A slot left of the reference: the smallest offset is reported as it is.
  p[207] = 0x80;
  p[206] = 0x00;
  EXPECT_EQ(Kest_InitFormatInfo(j, r, p, kNoTest, 0).m_MinOffset, -32768 + 1350);

  // Test prints: one layer each; Bits 0 gives one bit per pixel.
  j.Bits = 0;
  const FmtInfo t = Kest_InitFormatInfo(j, r, p, TestPrintFlags{true, 2}, 0);
  EXPECT_EQ(t.WhiteLayers, 1u);
  EXPECT_EQ(t.VarnishLayers, 1u);
  EXPECT_EQ(t.BitsPerPixel, 1);
  // Modes 1, 5 and 6 read half lines: layout 4 at 720 dpi is mode 1.
  const JobProp j720 = Job(720, 720, 1001, 8);
  EXPECT_EQ(Kest_InitFormatInfo(j720, Kest_RecordJobValues(j720), p, kNoTest, 0).LineStride,
            (j720.BytesPerLine + 1) / 2);
}

}  // namespace
