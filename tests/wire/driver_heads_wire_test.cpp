// Printers whose heads sit where real heads sit, through the driver functions
// to the virtual board, whose own renderer (reading the job from the print
// start and the head geometry from its own block) is the oracle:
// - the white head's distance (word 208, and the varnish head's word 206)
//   swept up to a head's width: every job prints, every plane in place;
// - negative plane delays (T1 and T2): every plane exact and in place;
// - a RIP's own process, which holds no parameter block until it reads the
//   printer's, prints four colours to a layout-12 printer and six to a
//   layout-8 printer, and its seven-colour job to a layout-9 printer is
//   refused after the block read with nothing more sent;
// - a half-width job that begins with blank passes renders exactly from what
//   the print start and the block tell the board (as palvor-board renders it).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/helpers/rip_raster.h"
#include "tests/wire/process_fixture.h"
#include "tests/wire/render_job_fixture.h"

namespace palvor {
namespace {

using engine::JobProp;
using lab::Planes;

constexpr std::uint32_t kWidth = 400, kHeight = 60;

struct HeadRow {
  const char* name;
  std::uint8_t layout;
  std::uint32_t colors, xdpi, ydpi;
  std::uint8_t rowTypes;  // bytes 0xDE and 0xDF: 0x36 leaves one white and one varnish row per plane
  int fixedMode = -1;     // the board is told the job (its print start cannot name 600 dpi)
};

void PrintTo(const HeadRow& r, std::ostream* os) { *os << r.name; }


const HeadRow kHeadRows[] = {
    {"Layout4Colours8At360", 4, 8, 360, 720, 0x36},   {"Layout4Colours8At720", 4, 8, 720, 720, 0x36},
    {"Layout4Colours10At360", 4, 10, 360, 720, 0x36}, {"Layout4Colours10At720", 4, 10, 720, 720, 0x36},
    {"Layout6At360", 6, 6, 360, 720, 0},              {"Layout6At720", 6, 6, 720, 720, 0},
    {"Layout12Colours8At360", 12, 8, 360, 720, 0x36}, {"Layout12Colours8At720", 12, 8, 720, 720, 0x36},
    // 600 dpi formats at full width, where the head words count double and unsigned.
    {"Layout4Colours10At600", 4, 10, 600, 720, 0x36, 0},
};
constexpr int kDistances[] = {0, 100, 300, 600, 1000};

class HeadDistance : public lab::RenderJobLabTest,
                     public ::testing::WithParamInterface<std::tuple<HeadRow, int>> {};

TEST_P(HeadDistance, EveryJobPrintsWithEachPlaneWhereItsHeadPutsIt) {
  const auto& [row, distance] = GetParam();
  auto& p = link::gPrinterPara;
  p[0xE6] = row.layout;
  p[link::para_off::kOutputMode] = 3;
  p[link::para_off::kPrintDir] = 11;  // both directions
  p[0xDE] = p[0xDF] = row.rowTypes;
  link::bytes_le::put16(p.data(), 208, static_cast<std::uint16_t>(distance));      // white (second) head
  link::bytes_le::put16(p.data(), 206, static_cast<std::uint16_t>(distance / 2));  // varnish head
  ShareBlock();
  const JobProp j = MakeJob(row.xdpi, row.ydpi, row.colors, kWidth, kHeight);
  const Planes planes = RandomPlanes(j, 21 + static_cast<std::uint32_t>(distance));
  ASSERT_EQ(Start(j), 1u);
  if (row.fixedMode >= 0) {
    board::RenderJob rj;
    rj.xdpi = row.xdpi;
    rj.ydpi = row.ydpi;
    rj.layout = row.layout;
    rj.mode = row.fixedMode;
    rj.pass = engine::gPassInfo.Pass;
    rj.colors = static_cast<int>(row.colors);
    rj.lines_per_pass = engine::gPassInfo.LinesPerPass;
    renderer_.fix_job(rj);
  }
  ASSERT_TRUE(SendAll(j, planes));
  ASSERT_EQ(EndAndClose(), 1u);
  EXPECT_TRUE(notifier_.shown().empty());
  ExpectRendered(planes, kWidth, kHeight);
  // The swath spans the head distance: 2 columns a position at 360 dpi, the
  // formatting resolution of 720 dpi too (its modes print half the columns a
  // pass), where the head words count single and signed; at 600 dpi 4
  // columns a position and the words count double.
  const bool full = row.xdpi == 600;
  EXPECT_GE(WidestSwath() * (full ? 4 : 2), static_cast<std::uint32_t>(full ? 2 * distance : distance));
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadDistance, ::testing::Combine(::testing::ValuesIn(kHeadRows),
                                                                 ::testing::ValuesIn(kDistances)),
                         [](const ::testing::TestParamInfo<std::tuple<HeadRow, int>>& i) {
                           return std::string(std::get<0>(i.param).name) + "Distance" +
                                  std::to_string(std::get<1>(i.param));
                         });

struct DelayRow {
  const char* name;
  std::uint8_t layout;
  std::uint32_t colors, xdpi, ydpi;
  int t1, t2;
  std::uint8_t rowTypes;
};

void PrintTo(const DelayRow& r, std::ostream* os) { *os << r.name; }


class NegativeDelays : public lab::RenderJobLabTest, public ::testing::WithParamInterface<DelayRow> {};

TEST_P(NegativeDelays, EveryPlaneExactAndInPlace) {
  const DelayRow& row = GetParam();
  auto& p = link::gPrinterPara;
  p[0xE6] = row.layout;
  p[link::para_off::kOutputMode] = 3;
  p[link::para_off::kPrintDir] = 10;
  p[0xDE] = p[0xDF] = row.rowTypes;
  link::bytes_le::put16(p.data(), link::para_off::kT1, static_cast<std::uint16_t>(row.t1));
  link::bytes_le::put16(p.data(), link::para_off::kT2, static_cast<std::uint16_t>(row.t2));
  ShareBlock();
  const JobProp j = MakeJob(row.xdpi, row.ydpi, row.colors, kWidth, kHeight);
  const Planes planes = RandomPlanes(j, 31);
  ASSERT_EQ(Start(j), 1u);
  ASSERT_TRUE(SendAll(j, planes));
  ASSERT_EQ(EndAndClose(), 1u);
  EXPECT_TRUE(notifier_.shown().empty());
  ExpectRendered(planes, kWidth, kHeight);
}

const DelayRow kDelayRows[] = {
    {"Layout4Colours10At720", 4, 10, 720, 720, -200, -200, 0x36},
    {"Layout4Colours10At360x720", 4, 10, 360, 720, -200, -200, 0x36},
    {"Layout12Colours8At720", 12, 8, 720, 720, -200, -200, 0x36},
    {"Layout6At720", 6, 6, 720, 720, -200, -200, 0},
    {"Layout4OnlyT2Leads", 4, 10, 720, 720, 0, -400, 0x36},
};

INSTANTIATE_TEST_SUITE_P(Delays, NegativeDelays, ::testing::ValuesIn(kDelayRows),
                         [](const ::testing::TestParamInfo<DelayRow>& i) { return std::string(i.param.name); });

// A half-width job whose first passes are blank: the board counts the blank
// passes of a feed-only record by the rows per pass it works out itself, so
// the columns of every later pass keep their parity.
struct BlankStartRow {
  const char* name;
  std::uint8_t layout;
  std::uint32_t xdpi, ydpi;
  std::uint8_t soften;
};

void PrintTo(const BlankStartRow& r, std::ostream* os) { *os << r.name; }


class BlankStart : public lab::RenderJobLabTest, public ::testing::WithParamInterface<BlankStartRow> {};

TEST_P(BlankStart, TheBoardsOwnRenderIsExact) {
  const BlankStartRow& row = GetParam();
  auto& p = link::gPrinterPara;
  p[0xE6] = row.layout;
  p[link::para_off::kOutputMode] = row.soften;
  p[link::para_off::kPrintDir] = 10;
  ShareBlock();
  const JobProp j = MakeJob(row.xdpi, row.ydpi, 6, kWidth, 3 * kHeight);
  Planes planes = RandomPlanes(j, 41);
  // The first rows are blank, then one row of ink marks the origin.
  const std::uint32_t blank = 2 * kHeight + 7;
  for (auto& plane : planes) std::fill_n(plane.begin(), std::size_t{blank} * j.BytesPerLine, 0);
  Planes inked(planes.size());
  for (std::size_t c = 0; c < planes.size(); ++c)
    inked[c].assign(planes[c].begin() + std::size_t{blank} * j.BytesPerLine, planes[c].end());
  inked[0][0] |= 0xC0;
  planes[0][std::size_t{blank} * j.BytesPerLine] |= 0xC0;
  ASSERT_EQ(Start(j), 1u);
  ASSERT_TRUE(SendAll(j, planes));
  ASSERT_EQ(EndAndClose(), 1u);
  const auto job = renderer_.job();
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->lines_per_pass, engine::gPassInfo.LinesPerPass);
  EXPECT_GE(renderer_.stats().passes, 3u);
  ExpectRendered(inked, kWidth, 3 * kHeight - blank);
}

const BlankStartRow kBlankStartRows[] = {
    {"Layout4Mode1", 4, 720, 720, 3},
    {"Layout4Mode1Soften0", 4, 720, 1440, 0},
    {"Layout6Mode6", 6, 720, 720, 3},
};

INSTANTIATE_TEST_SUITE_P(Board, BlankStart, ::testing::ValuesIn(kBlankStartRows),
                         [](const ::testing::TestParamInfo<BlankStartRow>& i) { return std::string(i.param.name); });

// A RIP's own process: it loads libpalvor-driver.so, finds the board through
// the stored addresses and reads the printer's block before it checks the job.
struct RipRow {
  const char* name;
  std::uint8_t layout;
  std::uint32_t colors, xdpi, ydpi;
};

void PrintTo(const RipRow& r, std::ostream* os) { *os << r.name; }


class RipProcess : public lab::RenderJobLabTest, public ::testing::WithParamInterface<RipRow> {};
class RipProcessRefusal : public lab::RenderJobLabTest {};

TEST_P(RipProcess, PrintsToThePrintersLayout) {
  namespace fs = std::filesystem;
  const RipRow& row = GetParam();
  auto& p = link::gPrinterPara;
  p[0xE6] = row.layout;
  p[link::para_off::kOutputMode] = 3;
  p[link::para_off::kPrintDir] = 10;
  ShareBlock();
  const fs::path data = fs::path(::testing::TempDir()) / ("palvor-rip-heads-" + std::to_string(::getpid()));
  test::WriteStoredAddresses(data, lab().host_ipv4(), lab().board_ipv4());

  constexpr std::uint32_t kRows = 40, kRipWidth = 800;  // the helper's width
  const std::string args = "job " + std::to_string(kRows) + " " + std::to_string(row.colors) + " " +
                           std::to_string(row.xdpi) + " " + std::to_string(row.ydpi);
  const test::ShellRun r = lab().in_host([&] { return test::Shell(test::DriverRipCommand(data.string(), args)); });
  fs::remove_all(data);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("start=1 close=1"), std::string::npos) << r.out;
  EXPECT_EQ(CodesFrom(0), (std::vector<std::uint8_t>{3, 2, 8, 18}));

  Planes planes(row.colors, std::vector<std::uint8_t>(std::size_t{kRows} * (kRipWidth / 4)));
  for (std::uint32_t c = 0; c < row.colors; ++c)
    for (std::uint32_t r = 0; r < kRows; ++r)
      for (std::uint32_t x = 0; x < kRipWidth / 4; ++x)
        planes[c][std::size_t{r} * (kRipWidth / 4) + x] = test::RipRasterByte(c, r, x);
  // The origin: the first inked pixel of plane 0's first row.
  ASSERT_NE(planes[0][0] & 0xC0, 0) << "the raster's first pixel marks the origin";
  ExpectRendered(planes, kRipWidth, kRows, 1);  // every pixel exactly once
}

// A RIP's job with a plane no head of the printer's layout prints (seven
// colours on layout 9, whose white head needs eight) is refused once the
// block is read: the printer receives the block read and nothing else.
TEST_F(RipProcessRefusal, APlaneNoHeadPrintsIsRefusedAfterTheBlockReadAndNothingElseIsSent) {
  namespace fs = std::filesystem;
  auto& p = link::gPrinterPara;
  p[0xE6] = 9;
  p[link::para_off::kOutputMode] = 3;
  p[link::para_off::kPrintDir] = 10;
  ShareBlock();
  const fs::path data = fs::path(::testing::TempDir()) / ("palvor-rip-refusal-" + std::to_string(::getpid()));
  test::WriteStoredAddresses(data, lab().host_ipv4(), lab().board_ipv4());
  const test::ShellRun r =
      lab().in_host([&] { return test::Shell(test::DriverRipCommand(data.string(), "job 40 7 360 720")); });
  fs::remove_all(data);
  EXPECT_NE(r.out.find("start=0"), std::string::npos) << r.out;
  EXPECT_EQ(CodesFrom(0), (std::vector<std::uint8_t>{3}));
  EXPECT_TRUE(controller_.taken_swaths().empty());
}

const RipRow kRipRows[] = {
    {"FourColoursToLayout12", 12, 4, 720, 720},
    {"SixColoursToLayout8", 8, 6, 360, 1080},
};

INSTANTIATE_TEST_SUITE_P(Rip, RipProcess, ::testing::ValuesIn(kRipRows),
                         [](const ::testing::TestParamInfo<RipRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace palvor
