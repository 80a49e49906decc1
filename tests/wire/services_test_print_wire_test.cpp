// Test prints against the virtual board: after a parameter read from the
// board, calibration prints (nozzle check, bidirectional vernier, step
// pattern) each run a whole job (commands 2 and 8, every swath
// taken, command 18 at the end) and put the printer settings back; the board
// renders each equal to the raster built from the generator's own lines;
// while a print holds the link, a test print sends nothing.
#include <gtest/gtest.h>

#include <vector>

#include "board/board_controller.h"
#include "board/swath_render.h"
#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "services/link_jobs.h"
#include "services/link_owner.h"
#include "services/glyph_font.h"
#include "services/para_copies.h"
#include "services/test_job.h"
#include "services/test_patterns.h"
#include "tests/wire/render_checks.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

class TestPrintWire : public lab::TxLabTest {
protected:
  void SetUp() override {
    lab::TxLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    engine::ResetEngine();
    link::ResetPrinterPara();
    services::ResetParaCopies();
    services::ResetTestJob();
  }
  void TearDown() override {
    if (lab_) lab().in_host([] { engine::API_ClosePrint(); });
    engine::ResetDriverState();
    services::ResetTestJob();
    link::gPrinterPara.fill(0);
    lab::TxLabTest::TearDown();
  }
  std::vector<std::uint8_t> Codes() const {
    std::vector<std::uint8_t> out;
    for (const auto& c : controller_.commands()) {
      if (c.code == 1 && c.debug_code == board::kDebugSync) continue;
      out.push_back(c.code);
    }
    return out;
  }
};

TEST_F(TestPrintWire, CalibrationPrintsRunWholeJobsAndPutTheSettingsBack) {
  ASSERT_EQ(lab().in_host([] { return services::GetPrinterPara(); }), 1);
  services::gTestPassCount = 2;
  // Nozzle check, bidirectional vernier, step pattern of two passes.
  for (const std::uint8_t id : {1, 2, 4}) {
    SCOPED_TRACE(static_cast<int>(id));
    const link::PrinterParaBlock before = link::gPrinterPara;
    controller_.clear_logs();
    services::gTestSpeedCode = before[0x31];
    ASSERT_EQ(lab().in_host([id] { return services::Hori2Test(id); }), 1);
    const std::vector<std::uint8_t> codes = Codes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], 2);
    EXPECT_EQ(codes[1], 8);
    EXPECT_EQ(codes.back(), 18);
    EXPECT_EQ(controller_.swaths().size(), controller_.taken_swaths().size());
    EXPECT_TRUE(notifier_.shown().empty());
    link::PrinterParaBlock want = before;
    want[0x43] &= 0x3F;
    want[link::para_off::kCarriageSpeed] = link::gPrinterPara[link::para_off::kCarriageSpeed];  // every job's own
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(link::gPrinterPara[i], want[i]) << "byte 0x" << std::hex << i;
    EXPECT_EQ(engine::gTestPattern.load(), 0xFF);
    EXPECT_EQ(engine::gJobOpen.load(), 0u);
  }
}

// The raster a test print feeds, built line by line from the generators with
// the job and printer settings Hori2Test uses: plane c holds colour line c.
struct Raster {
  std::uint32_t width = 0, height = 0, bytes = 0;
  std::vector<std::vector<std::uint8_t>> planes;
  std::uint8_t px(int p, std::uint32_t r, std::uint32_t x) const {
    return (planes[p][std::size_t{r} * bytes + x / 4] >> (6 - 2 * (x % 4))) & 3;
  }
};

// overlay: every swath prints over the same rows (no feed between them).
Raster ExpectedRaster(std::uint8_t id, const engine::JobProp& job, bool rowLoop, bool overlay) {
  const link::ConstParaSpan p(link::gPrinterPara);
  services::TestLineArgs a;
  a.XDPI = job.XDPI;
  a.YDPI = job.YDPI;
  a.vsdMode = job.VsdMode;
  const auto rowMap =
      engine::Kest_BuildRowMap(std::span<const std::uint8_t, 3>(p.data() + link::para_off::kChannelMap, 3));
  std::copy(rowMap.begin(), rowMap.end(), a.rowMaps.begin());
  std::copy(rowMap.begin(), rowMap.end(), a.rowMaps.begin() + 6);
  a.colorOfChan = services::gColorOfChan;
  services::ScaleGlyphFont(job.XDPI, job.YDPI);
  Raster r;
  r.width = job.Width;
  r.bytes = job.BytesPerLine;
  r.height = rowLoop ? job.Height
                     : (job.Height + services::kTestRowsPerSwath - 1) / services::kTestRowsPerSwath *
                           services::kTestRowsPerSwath;
  const std::uint32_t rows = r.height;
  if (overlay) r.height = services::kTestRowsPerSwath;
  r.planes.assign(job.Colors, std::vector<std::uint8_t>(std::size_t{r.height} * r.bytes, 0));
  std::vector<std::uint8_t> line(r.bytes);
  for (std::uint32_t row = 0; row < rows; ++row)
    for (std::uint32_t c = 0; c < job.Colors; ++c) {
      a.swath = rowLoop ? 0 : row / services::kTestRowsPerSwath;
      a.row = rowLoop ? row : row % services::kTestRowsPerSwath;
      a.color = c;
      std::fill(line.begin(), line.end(), std::uint8_t{0});
      services::GenerateTestLine(std::span<std::uint8_t>(line), id, a);
      std::uint8_t* out = r.planes[c].data() + std::size_t{row % r.height} * r.bytes;
      for (std::uint32_t i = 0; i < r.bytes; ++i) out[i] |= line[i];
    }
  return r;
}

// Pixels of the canvases that differ from the raster, with the raster's first
// inked pixel put on the canvas's first; and the inked pixels of each side.
struct Comparison {
  std::uint64_t mismatches = 0, expectedInk = 0, renderedInk = 0;
};
// With overlay, a pixel both swaths ink is deposited twice.
Comparison Compare(const board::SwathRenderer& renderer, const Raster& want, bool overlay) {
  Comparison out;
  // The origin: the first inked pixel of the first plane with ink.
  int p0 = -1;
  std::int64_t er = -1, ec = -1;
  for (int p = 0; p < static_cast<int>(want.planes.size()) && p0 < 0; ++p)
    for (std::uint32_t r = 0; r < want.height && er < 0; ++r)
      for (std::uint32_t x = 0; x < want.width; ++x)
        if (want.px(p, r, x) != 0) {
          p0 = p;
          er = r;
          ec = x;
          break;
        }
  if (p0 < 0) return out;
  const board::Canvas c0 = renderer.canvas(p0);
  if (c0.empty()) {
    out.mismatches = 1;
    return out;
  }
  std::int64_t cc = -1;
  for (std::int64_t x = 0; x < c0.width() && cc < 0; ++x)
    if (c0.pixel(c0.top(), x) != 0) cc = x;
  const std::int64_t dr = c0.top() - er, dc = cc - ec;
  for (int p = 0; p < static_cast<int>(want.planes.size()); ++p) {
    const board::Canvas cv = renderer.canvas(p);
    out.renderedInk += cv.inked_pixels();
    for (std::uint32_t r = 0; r < want.height; ++r)
      for (std::uint32_t x = 0; x < want.width; ++x) {
        const std::uint8_t w = want.px(p, r, x);
        if (w != 0) ++out.expectedInk;
        if (cv.pixel(r + dr, x + dc) != w) ++out.mismatches;
        if (w != 0 && !overlay && cv.ink(r + dr, x + dc) != 1) ++out.mismatches;
      }
  }
  return out;
}

TEST_F(TestPrintWire, TheBoardRendersEachCalibrationPrintEqualToItsLines) {
  // A firmware that carries the feed in units, so the board knows each swath's rows.
  controller_.with_params([](board::ParaStore& p) { p.firmware_version = 670; });
  ASSERT_EQ(lab().in_host([] { return services::GetPrinterPara(); }), 1);
  services::gTestPassCount = 2;
  board::SwathRenderer renderer;
  controller_.set_renderer(&renderer);
  for (const std::uint8_t id : {1, 2, 4}) {
    SCOPED_TRACE(static_cast<int>(id));
    const link::ConstParaSpan p(link::gPrinterPara);
    const services::TestInputs in{services::gTestResIndex, services::gTestSpeedCode, services::gTestPassCount,
                                  services::gMechTestLength};
    const auto plan = services::PlanTestJob(id, in, engine::Kest_GetJobBits12(p));
    ASSERT_TRUE(plan.has_value());
    const engine::JobProp& job = plan->job;
    board::RenderJob rj;
    rj.xdpi = job.XDPI;
    rj.ydpi = job.YDPI;
    rj.layout = id == 4 ? 4 : 0;
    rj.mode = 0;
    rj.pass = job.Pass;
    rj.colors = static_cast<int>(job.Colors);
    rj.test_print = true;
    renderer.fix_job(rj);
    controller_.clear_logs();

    ASSERT_EQ(lab().in_host([id] { return services::Hori2Test(id); }), 1);
    const std::vector<std::uint8_t> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 18);
    const auto taken = controller_.taken_swaths();
    EXPECT_EQ(controller_.swaths().size(), taken.size()) << "every swath taken";
    ASSERT_NO_FATAL_FAILURE(lab::ExpectEverySwathRendered(controller_, renderer));

    // The bidirectional vernier prints its second swath back over the first.
    const bool overlay = id == 2;
    const Raster want = ExpectedRaster(id, job, plan->rowLoop, overlay);
    const Comparison cmp = Compare(renderer, want, overlay);
    EXPECT_GT(cmp.expectedInk, 0u);
    EXPECT_EQ(cmp.mismatches, 0u);
    EXPECT_EQ(cmp.renderedInk, cmp.expectedInk) << "nothing printed outside the lines";
  }
  controller_.set_renderer(nullptr);
}

TEST_F(TestPrintWire, AHeldLinkSendsNothing) {
  ASSERT_EQ(lab().in_host([] { return services::GetPrinterPara(); }), 1);
  controller_.clear_logs();
  {
    services::LinkOwner::Lease print = services::gLinkOwner().TryTake();
    ASSERT_TRUE(print);
    EXPECT_EQ(lab().in_host([] { return services::Hori2Test(1); }), 0);
  }
  EXPECT_TRUE(controller_.commands().empty());
  EXPECT_TRUE(controller_.swaths().empty());
  EXPECT_EQ(engine::gTestPrinting.load(), 0);
}

}  // namespace
}  // namespace palvor
