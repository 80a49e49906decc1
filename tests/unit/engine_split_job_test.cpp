// The splitter and the formatter over a running job's own buffers: the
// no-argument Kest_PassProcess reads the job's FIFO, source buffers, soften
// table and parameter block, and the job's pass buffers feed the formatter.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/pass_info.h"
#include "engine/pass_splitter.h"
#include "engine/soft_dots.h"
#include "engine/xp600_format.h"
#include "link/printer_para.h"

namespace {

using namespace palvor::engine;
using palvor::link::PrinterParaBlock;

class SplitJobTest : public testing::Test {
protected:
  void TearDown() override {
    Kest_FreeJobBuffers();
    ResetSoftDots();
    ResetPassInfo();
    palvor::link::gPrinterPara = PrinterParaBlock{};
    gJobProp = JobProp{};
  }
};

TEST_F(SplitJobTest, OnePassOverTheJobsBuffers) {
  // Layout 4, 360 x 720, four passes, no feathering: rows fifo[3 - p + 4 j].
  PrinterParaBlock p{};
  p[0xE6] = 4;
  p[0x43] = 3;
  palvor::link::gPrinterPara = p;
  JobProp j;
  j.XDPI = 360;
  j.YDPI = 720;
  j.Width = 400;
  j.BytesPerLine = 100;
  j.Height = 100;
  j.Colors = 6;
  j.Bits = 1;
  j.Pass = 4;
  JobRecord r = Kest_RecordJobValues(j);
  Kest_SetPrintResoution(j, r, p, TestPrintFlags{});
  gJobProp = j;
  const SliceSize slices = Kest_CalcSliceSize(j.XDPI, j.Width, p);
  gPrintSliceNum = slices.PrintSliceNum;
  const JobBufferPlan plan = Kest_PlanJobBuffers(Kest_JobPlanInputs(
      j.XDPI, j.YDPI, j.Width + 4 * j.XDPI, j, p, TestPrintFlags{}, r, Kest_CalcMaxOffset(j.XDPI, p), false,
      slices.MaxSwathSize));
  ASSERT_EQ(Kest_AllocJobBuffers(plan), 1);
  ASSERT_TRUE(Kest_InitPassInfo(gPassInfo, j, r, p, TestPrintFlags{}));
  gFmtInfo = Kest_InitFormatInfo(j, r, p, TestPrintFlags{}, slices.MaxSwathSize);
  ASSERT_EQ(gPassInfo.PrintMode, 0);
  ASSERT_EQ(gPassInfo.TruePass, 1);

  // Fill the strip: FIFO entry i is row i; row m of colour c holds c + m.
  while (gRowFifo.Count < gLinesPerStrip) Kest_PushFifoRow(gRowFifo, gRowFifo.Count);
  for (std::uint32_t c = 0; c < 6; ++c)
    for (std::uint32_t m = 0; m < gLinesPerStrip; ++m)
      std::fill_n(gJobBuffers.SrcImageBuf[0][c] + std::size_t{m} * j.BytesPerLine, j.BytesPerLine,
                  static_cast<std::uint8_t>(1 + (c + m) % 200));
  gPassSeq = 1;
  gPassInfo.DirMode = 2;
  Kest_PassProcess();
  EXPECT_EQ(gPassSeq, 2u);
  EXPECT_EQ(gPassInfo.EmptyPass, 0);
  EXPECT_EQ(gPassInfo.FeedLines, 4u * 45 - 1);
  for (std::uint32_t c = 0; c < 6; ++c)
    for (std::uint32_t row : {0u, 90u, 179u})
      EXPECT_EQ(gJobBuffers.PassBuf[c][std::size_t{row} * gPassInfo.bytesperline + 7], 1 + (c + 2 + 4 * row) % 200)
          << "colour " << c << " row " << row;

  // The colour head of the job's pass, fast and literal alike.
  gFmtInfo.LayerRound = 1;
  const FormatEnv env = Kest_JobFormatEnv(0);
  std::vector<std::uint8_t> literal(gFmtInfo.OutSize);
  std::uint32_t first = 0, last = 0, firstL = 0, lastL = 0;
  Kest_FormatProcessXP600_color(Kest_JobSixPlanes(), {gJobBuffers.OutBuf[0], gFmtInfo.OutSize}, gFmtInfo, env, first,
                                last, 1);
  Kest_FormatRunLiteral(Kest_FormatSlots(FmtVariant::Color, Kest_JobSixPlanes(), {}, {}, gFmtInfo, env, 1), literal,
                        gFmtInfo, env, firstL, lastL);
  EXPECT_EQ(first, static_cast<std::uint32_t>(gFmtInfo.m_MinOffset));
  EXPECT_EQ(last, 4 * (gFmtInfo.LineStride - 1) + gFmtInfo.m_MaxOffset);
  EXPECT_EQ(first, firstL);
  EXPECT_EQ(last, lastL);
  EXPECT_TRUE(std::equal(literal.begin(), literal.end(), gJobBuffers.OutBuf[0]));
}

}  // namespace
