// Line intake end to end on the fake transport: a job through the driver
// functions (leading rows, passes, trailing rows, held swath), its swaths
// rendered by the board's renderer, equal to the input and printed once. Also
// the white-mode mapping and the pass extents.
#include <gtest/gtest.h>

#include <bit>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "board/swath_render.h"
#include "engine/job_buffers.h"
#include "engine/line_intake.h"
#include "link/swath_header.h"
#include "tests/unit/engine_driver_fixture.h"

namespace palvor::engine {
namespace {

TEST(IntakeRules, WhiteModeBitsThreeAndFourSwap) {
  const std::uint8_t want[8] = {0, 1, 2, 4, 3, 5, 6, 0};
  for (std::uint8_t l = 0; l < 8; ++l) {
    EXPECT_EQ(Kest_WhiteMode(static_cast<std::uint8_t>(l << 3 | 0x03)), want[l]) << int(l);
  }
}

TEST(IntakeRules, PassExtentsRoundToSixteen) {
  std::array<Extents, 4> none{};
  EXPECT_EQ(Kest_PassExtents(none).Last, 0u);
  std::array<Extents, 4> some{};
  some[1] = Extents{37, 100};
  some[3] = Extents{20, 64};
  const Extents x = Kest_PassExtents(some);
  EXPECT_EQ(x.First, 16u);
  EXPECT_EQ(x.Last, 112u);
  some[3] = Extents{20, 112};
  EXPECT_EQ(Kest_PassExtents(some).Last, 128u) << "a multiple of 16 still moves up";
}

// One job through the driver functions, rendered by the board's renderer.
struct JobCase {
  const char* name;
  std::uint8_t layout;
  std::uint32_t xdpi, ydpi, pass, colors;
  std::uint8_t dirCode;  // 10 forward, 11 alternating, 12 reverse
  std::uint8_t soften;   // parameter byte 0x43 bits 0-1
  int renderMode;        // the print mode the host picks for the case
  std::uint32_t renderPass;  // and its pass count
  std::uint8_t rowTypes; // parameter bytes 0xDE and 0xDF: white and varnish rows left out
  std::uint8_t order = 0;  // parameter byte 0x49: 1 puts white before colour (other delays)
};

// Deposits of an inked pixel of plane p. The white and varnish heads of
// layouts 4, 12 and 9 print their plane B on rows 0-2 and plane A on rows 3-5,
// less the rows the row types leave out (bit 5 - r); layout 10's white and
// varnish heads print their plane on all six rows, layout 11's white-varnish
// head each plane on three; every colour plane prints once.
std::uint16_t RowsPrinting(const JobCase& k, std::uint32_t p) {
  if (k.layout == 10 && (p == 6 || p == 7)) return 6;
  if (k.layout == 11 && (p == 6 || p == 7)) return 3;
  const std::uint32_t first = k.layout == 4 || k.layout == 9 ? 6 : k.layout == 12 ? 4 : 99;  // white A, B, varnish A, B
  const std::uint32_t planes = k.layout == 9 ? 2 : 4;
  if (p < first || p >= first + planes) return 1;
  const bool planeB = (p - first) % 2 == 1;
  const unsigned left = std::popcount(static_cast<unsigned>(k.rowTypes & (planeB ? 0x38 : 0x07)));
  return static_cast<std::uint16_t>(3 - left);
}

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class IntakeJob : public test::DriverTest, public ::testing::WithParamInterface<JobCase> {};

// Random 2-bit planes through the driver functions: every input pixel comes
// back on its own row and column, in every direction, with as many deposits
// as the heads give it.
TEST_P(IntakeJob, RendersEqualToTheInputOnce) {
  const JobCase& k = GetParam();
  SetLayout(k.layout);
  link::gPrinterPara[link::para_off::kOutputMode] = k.soften;
  link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kVersion, 700);
  link::gPrinterPara[link::para_off::kPrintDir] = k.dirCode;
  link::gPrinterPara[0xDE] = k.rowTypes;
  link::gPrinterPara[0xDF] = k.rowTypes;
  link::gPrinterPara[0x49] = k.order;

  JobProp job = test::GoodJob();
  job.XDPI = k.xdpi;
  job.YDPI = k.ydpi;
  job.Pass = k.pass;
  job.Colors = k.colors;
  job.Width = 400;
  job.BytesPerLine = 100;
  job.Height = 70;
  board::SwathRenderer renderer;
  board::RenderJob rj;
  rj.xdpi = k.xdpi;
  rj.ydpi = k.ydpi;
  rj.layout = k.layout;
  rj.mode = k.renderMode;
  rj.colors = static_cast<int>(k.colors);
  const std::vector<std::uint8_t> block(link::gPrinterPara.begin(), link::gPrinterPara.end());
  int refused = 0;
  fx.transport.on_swath_bytes = [&](const test::Bytes& header, const std::uint8_t* d, std::uint32_t n) {
    const auto r = renderer.render(header, std::span<const std::uint8_t>(d, n), block, 700);
    if (r != board::RenderResult::Rendered && r != board::RenderResult::FeedOnly) ++refused;
  };

  std::mt19937 rng(11);
  std::vector<std::vector<std::uint8_t>> planes(k.colors, std::vector<std::uint8_t>(job.Height * job.BytesPerLine));
  for (auto& p : planes)
    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  planes[0][0] |= 0xC0;  // the top-left pixel of plane 0 marks the origin

  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  // The rows of a pass let the renderer count the passes a feed-only record folds.
  rj.lines_per_pass = gPassInfo.LinesPerPass;
  rj.pass = gPassInfo.Pass;
  EXPECT_EQ(gPassInfo.PrintMode, k.renderMode);
  EXPECT_EQ(gPassInfo.Pass, k.renderPass);
  renderer.fix_job(rj);
  for (std::uint32_t row = 0; row < job.Height; ++row)
    for (std::uint32_t c = 0; c < k.colors; ++c)
      ASSERT_EQ(API_PrintALine(planes[c].data() + row * job.BytesPerLine, job.BytesPerLine), job.BytesPerLine);
  ASSERT_EQ(API_EndPrint(), 1u);
  ASSERT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(renderer.stats().stray, 0u);
  EXPECT_EQ(renderer.stats().clipped, 0u);

  // The origin: the first inked pixel of plane 0's top row (its last in
  // layout 11, which stores every line mirrored).
  const board::Canvas c0 = renderer.canvas(0);
  ASSERT_FALSE(c0.empty());
  const std::int64_t top = c0.top();
  const bool mirrored = k.layout == 11;
  const std::int64_t w = job.Width;
  std::int64_t left = -1;
  if (mirrored) {
    for (std::int64_t x = c0.width() - 1; x >= 0 && left < 0; --x)
      if (c0.pixel(top, x) != 0) left = x - (w - 1);
  } else {
    for (std::int64_t x = 0; x < c0.width() && left < 0; ++x)
      if (c0.pixel(top, x) != 0) left = x;
  }
  ASSERT_GE(left, 0);

  std::uint64_t inked = 0;
  for (std::uint32_t p = 0; p < k.colors; ++p) {
    const board::Canvas cv = renderer.canvas(static_cast<int>(p));
    std::uint64_t mismatches = 0;
    for (std::uint32_t r = 0; r < job.Height; ++r)
      for (std::uint32_t x = 0; x < job.Width; ++x) {
        const std::uint8_t byte = planes[p][r * job.BytesPerLine + x / 4];
        const std::uint8_t want = (byte >> (6 - 2 * (x % 4))) & 3;
        if (want != 0) ++inked;
        const std::int64_t col = left + (mirrored ? w - 1 - x : x);
        if (cv.pixel(top + r, col) != want) ++mismatches;
        if (want == 0) continue;
        if (cv.ink(top + r, col) != RowsPrinting(k, p)) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0u) << "plane " << p;
  }
  std::uint64_t rendered = 0;
  for (std::uint32_t p = 0; p < k.colors; ++p) rendered += renderer.canvas(static_cast<int>(p)).inked_pixels();
  EXPECT_EQ(rendered, inked) << "nothing printed outside the input";
}

// Output mode 3 of byte 0x43 is soften level 3 (no feathering).
const JobCase kJobCases[] = {
    {"Layout4Mode0Forward", 4, 360, 720, 4, 6, 10, 3, 0, 4, 0},
    {"Layout4Mode0Alternating", 4, 360, 720, 4, 6, 11, 3, 0, 4, 0},
    {"Layout4Mode0Reverse", 4, 360, 720, 4, 6, 12, 3, 0, 4, 0},
    {"Layout4Mode0Soften0", 4, 360, 720, 4, 6, 10, 0, 0, 4, 0},
    {"Layout4Mode0Soften1", 4, 360, 720, 4, 6, 11, 1, 0, 4, 0},
    {"Layout4Mode0Soften2", 4, 360, 720, 4, 6, 10, 2, 0, 4, 0},
    {"Layout4Mode1Alternating", 4, 720, 720, 4, 6, 11, 3, 1, 8, 0},
    {"Layout4Mode1Reverse", 4, 720, 720, 4, 6, 12, 3, 1, 8, 0},
    // White and varnish: three rows each, two, or one (row types 0, 0x12, 0x36, 0x1B).
    {"Layout4WhiteVarnishThreeRows", 4, 360, 720, 4, 10, 11, 3, 0, 4, 0},
    {"Layout4WhiteVarnishOneRowMode1", 4, 720, 720, 4, 10, 10, 0, 1, 8, 0x36},
    {"Layout12WhiteVarnishOneRow", 12, 360, 720, 4, 8, 10, 1, 0, 4, 0x1B},
    {"Layout12WhiteVarnishTwoRowsMode1", 12, 720, 720, 4, 8, 11, 2, 1, 8, 0x12},
    {"Layout4Mode1Soften0", 4, 720, 720, 4, 6, 10, 0, 1, 8, 0},
    {"Layout4Mode1Soften2", 4, 720, 720, 4, 6, 11, 2, 1, 8, 0},
    {"Layout6Mode0", 6, 360, 540, 3, 6, 10, 3, 0, 3, 0},
    {"Layout6Mode7", 6, 360, 720, 2, 6, 11, 3, 7, 4, 0},
    {"Layout6Mode6", 6, 720, 720, 4, 6, 10, 3, 6, 4, 0},
    // Layouts 8 to 11 in modes 6 and 7: every row phase of the nozzle pitch
    // reached by every plane's heads from where they stand, each row printed
    // by one of the heads that reach it.
    {"Layout8Mode7At1080", 8, 360, 1080, 6, 6, 11, 3, 7, 6, 0},
    {"Layout8Mode6At1080", 8, 720, 1080, 6, 6, 10, 1, 6, 12, 0},
    {"Layout8Mode7At2160", 8, 360, 2160, 12, 6, 10, 2, 7, 12, 0},
    {"Layout8Mode6At2160", 8, 720, 2160, 12, 6, 11, 3, 6, 24, 0},
    {"Layout8Mode7At540", 8, 360, 540, 3, 6, 10, 0, 7, 3, 0},
    {"Layout8Mode6At540", 8, 720, 540, 3, 6, 12, 3, 6, 6, 0},
    {"Layout9Mode7", 9, 360, 720, 4, 6, 11, 3, 7, 4, 0},
    {"Layout9Mode6WhiteVarnish", 9, 720, 720, 4, 8, 10, 1, 6, 8, 0x36},
    {"Layout10Mode7", 10, 360, 720, 4, 6, 12, 0, 7, 4, 0},
    {"Layout10Mode6WhiteVarnish", 10, 720, 720, 4, 8, 11, 2, 6, 8, 0},
    {"Layout11Mode7WhiteVarnish", 11, 360, 720, 4, 8, 10, 3, 7, 4, 0},
    {"Layout11Mode6", 11, 720, 720, 4, 6, 11, 1, 6, 8, 0},
    {"Layout9Mode7WhiteFirst", 9, 360, 720, 4, 8, 11, 2, 7, 4, 0, 1},
    {"Layout9Mode6WhiteFirst", 9, 720, 1080, 6, 6, 10, 0, 6, 12, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Jobs, IntakeJob, ::testing::ValuesIn(kJobCases),
                         [](const ::testing::TestParamInfo<JobCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace palvor::engine
