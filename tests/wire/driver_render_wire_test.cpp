// Raster jobs through the driver functions across the lab's veth pair: the
// host's real link sends every swath to the virtual board, whose controller
// hands each taken swath to its own renderer. The rendered planes must equal
// the input raster with every inked pixel deposited once, for a table of head
// layouts, print modes, direction codes and soften levels, and still when the
// wire loses frames, when the job is paused and continued; an aborted job ends
// with the cancel code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_controller.h"
#include "board/render_geometry.h"
#include "board/swath_render.h"
#include "engine/driver.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "tests/wire/render_checks.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using engine::JobProp;

constexpr std::uint16_t kFirmware = 700;  // carries each swath's feed in units
constexpr auto kBoardWait = 60s;

template <class P>
bool Eventually(P p, std::chrono::milliseconds limit = kBoardWait) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return p();
}

struct WireJob {
  const char* name;
  std::uint8_t layout;   // head layout nibble, byte 0xE6
  std::uint32_t xdpi, ydpi, colors;
  std::uint8_t dirCode;  // 10 forward, 11 alternating, 12 (any other) reverse
  std::uint8_t soften;   // parameter byte 0x43 bits 0-1 (3: no feathering)
  int mode;              // the print mode the host must pick
  std::uint8_t rowTypes; // bytes 0xDE and 0xDF: 0x36 leaves one white and one varnish row per plane
};

void PrintTo(const WireJob& c, std::ostream* os) { *os << c.name; }

using Planes = std::vector<std::vector<std::uint8_t>>;

class DriverRenderWire : public lab::TxLabTest {
protected:
  static constexpr std::uint32_t kWidth = 400, kBytes = 100, kHeight = 70;

  void SetUp() override {
    lab::TxLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    engine::ResetEngine();
    link::gPrinterPara.fill(0);
    link::gPrinterPara[link::para_off::kDecoded] = 1;  // this process holds a block
    controller_.set_renderer(&renderer_);
  }
  void TearDown() override {
    if (lab_) lab().in_host([] { engine::API_ClosePrint(); });
    controller_.set_renderer(nullptr);
    engine::ResetDriverState();
    link::gPrinterPara.fill(0);
    lab::TxLabTest::TearDown();
  }

  // The same parameter block on both sides: the host splits and formats by
  // it, the board renders by its own copy.
  JobProp Configure(const WireJob& c) {
    auto& p = link::gPrinterPara;
    p[0xE6] = c.layout;
    p[link::para_off::kOutputMode] = c.soften;
    p[link::para_off::kPrintDir] = c.dirCode;
    p[0xDE] = c.rowTypes;
    p[0xDF] = c.rowTypes;
    link::bytes_le::put16(p.data(), link::para_off::kVersion, kFirmware);
    controller_.with_params([&](board::ParaStore& s) {
      std::copy_n(p.begin(), std::min(p.size(), s.block.size()), s.block.begin());
      s.firmware_version = kFirmware;
    });
    rj_ = board::RenderJob{};
    rj_.xdpi = c.xdpi;
    rj_.ydpi = c.ydpi;
    rj_.layout = board::render::layout_of_nibble(c.layout);
    rj_.mode = c.mode;
    rj_.colors = static_cast<int>(c.colors);
    JobProp j;
    j.Signature = engine::kJobSignature;
    j.XDPI = c.xdpi;
    j.YDPI = c.ydpi;
    j.Width = kWidth;
    j.BytesPerLine = kBytes;
    j.Height = kHeight;
    j.Colors = c.colors;
    j.Bits = 2;
    return j;
  }

  static Planes RandomPlanes(std::uint32_t colors, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Planes planes(colors, std::vector<std::uint8_t>(std::size_t{kHeight} * kBytes));
    for (auto& p : planes)
      for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    planes[0][0] |= 0xC0;  // the top-left pixel of plane 0 marks the origin
    return planes;
  }

  // Random ink whose pixels and density follow the row phase (row mod 8), a
  // different phase pattern per plane: rows lost in one phase and printed
  // twice in another show in the per-row counts instead of cancelling out.
  static Planes PhasedPlanes(std::uint32_t colors, std::uint32_t seed) {
    static constexpr std::uint8_t kPhaseMask[8] = {0xFF, 0xC3, 0x3C, 0xF0, 0x0F, 0xCC, 0x33, 0x00};
    std::mt19937 rng(seed);
    Planes planes(colors, std::vector<std::uint8_t>(std::size_t{kHeight} * kBytes));
    for (std::uint32_t p = 0; p < colors; ++p)
      for (std::uint32_t r = 0; r < kHeight; ++r)
        for (std::uint32_t x = 0; x < kBytes; ++x)
          planes[p][std::size_t{r} * kBytes + x] = static_cast<std::uint8_t>(rng() & kPhaseMask[(r + 3 * p) % 8]);
    planes[0][0] |= 0xC0;
    return planes;
  }

  // Sends rows [from, to) of the job; false when a line is not taken.
  bool SendRows(const JobProp& j, const Planes& planes, std::uint32_t from, std::uint32_t to) {
    return lab().in_host([&] {
      for (std::uint32_t row = from; row < to; ++row)
        for (std::uint32_t c = 0; c < j.Colors; ++c)
          if (engine::API_PrintALine(planes[c].data() + std::size_t{row} * kBytes, kBytes) != kBytes) return false;
      return true;
    });
  }

  // Starts the job; the renderer is told the job's rows per pass, by which it
  // counts the passes a feed-only record folds.
  std::uint32_t Start(const JobProp& j) {
    const std::uint32_t r = lab().in_host([&] {
      engine::API_InitPrinter();
      return engine::API_StartPrint(&j);
    });
    rj_.lines_per_pass = engine::gPassInfo.LinesPerPass;
    rj_.pass = engine::gPassInfo.Pass;
    renderer_.fix_job(rj_);
    return r;
  }
  std::uint32_t EndAndClose() {
    return lab().in_host([] {
      const std::uint32_t e = engine::API_EndPrint();
      return engine::API_ClosePrint() & e;
    });
  }

  // How often each plane's pixels are deposited: once for a colour plane that
  // a head finds through the row map; for a plane that a head prints on fixed
  // nozzle rows (white and varnish), once per such row; 0 when no head prints
  // the plane. Read from the board's own stream table.
  std::vector<std::uint16_t> Multiplicity(std::uint32_t colors) {
    std::vector<std::uint8_t> block;
    controller_.with_params([&](board::ParaStore& s) { block.assign(s.block.begin(), s.block.end()); });
    const board::render::Block blk(block.data(), block.size());
    const auto table = board::render::stream_table(rj_.layout, false, blk);
    const auto map = board::render::row_map(blk);
    std::vector<std::uint16_t> m(colors, 0);
    for (std::uint32_t p = 0; p < colors; ++p) {
      std::uint16_t fixed = 0;
      bool lookup = false;
      for (const auto& st : table)
        for (int r = 0; r < board::render::kChannels; ++r) {
          if (board::render::stream_plane(st, r, map, static_cast<int>(colors), blk) != static_cast<int>(p)) continue;
          if (st.rule == board::render::PlaneRule::Fixed) ++fixed;
          else lookup = true;
        }
      m[p] = fixed != 0 ? fixed : (lookup ? 1 : 0);
    }
    return m;
  }

  // Every taken swath rendered, nothing refused or stray, and the planes equal
  // to the input with each inked pixel deposited exactly as often as its plane
  // is printed (Multiplicity), compared pixel by pixel and row by row.
  void ExpectRenderedOnce(const Planes& planes) {
    ASSERT_NO_FATAL_FAILURE(lab::ExpectEverySwathRendered(controller_, renderer_));
    const board::RenderStats st = renderer_.stats();

    const std::vector<std::uint16_t> mult = Multiplicity(static_cast<std::uint32_t>(planes.size()));
    const board::Canvas c0 = renderer_.canvas(0);
    ASSERT_FALSE(c0.empty());
    const std::int64_t top = c0.top();
    // Layout 11 stores every line mirrored (its heads print the rows right to
    // left): the marked first pixel of plane 0 is the last one of its row.
    const bool mirrored = rj_.layout == 11;
    std::int64_t left = -1;
    if (mirrored) {
      for (std::int64_t x = c0.width() - 1; x >= 0 && left < 0; --x)
        if (c0.pixel(top, x) != 0) left = x - (kWidth - 1);
    } else {
      for (std::int64_t x = 0; x < c0.width() && left < 0; ++x)
        if (c0.pixel(top, x) != 0) left = x;
    }
    ASSERT_GE(left, 0);
    std::uint64_t wanted = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const board::Canvas cv = renderer_.canvas(static_cast<int>(p));
      std::uint64_t wrong = 0, fewer = 0, more = 0;
      std::vector<std::uint32_t> badRows;
      for (std::uint32_t r = 0; r < kHeight; ++r) {
        std::uint64_t want = 0, got = 0;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          const std::uint8_t v = (planes[p][std::size_t{r} * kBytes + x / 4] >> (6 - 2 * (x % 4))) & 3;
          const std::int64_t col = left + (mirrored ? kWidth - 1 - x : x);
          const std::uint16_t ink = cv.ink(top + r, col);
          const std::uint16_t w = v != 0 ? mult[p] : 0;
          want += w;
          got += ink;
          if (ink != w || cv.pixel(top + r, col) != (w != 0 ? v : 0)) ++wrong;
          if (ink < w) ++fewer;
          if (ink > w) ++more;
        }
        wanted += want;
        if (want != got) badRows.push_back(r);
      }
      EXPECT_EQ(wrong, 0u) << "plane " << p << " (each inked pixel " << mult[p] << " times): " << fewer
                           << " pixels deposited fewer times, " << more << " more";
      EXPECT_TRUE(badRows.empty()) << "plane " << p << ": " << badRows.size() << " rows with other deposit counts, first "
                                   << (badRows.empty() ? 0 : badRows.front()) << " (row phase "
                                   << (badRows.empty() ? 0 : badRows.front() % 8) << ")";
    }
    EXPECT_EQ(st.deposits, wanted) << "nothing printed outside the input";
  }

  std::vector<std::uint16_t> DebugCodes() const {
    std::vector<std::uint16_t> seen;
    for (std::uint16_t d : controller_.debug_codes())
      if (d != board::kDebugSync && (seen.empty() || seen.back() != d)) seen.push_back(d);
    return seen;
  }

  board::SwathRenderer renderer_;
  board::RenderJob rj_;
};

class DriverRenderJob : public DriverRenderWire, public ::testing::WithParamInterface<WireJob> {};

TEST_P(DriverRenderJob, TheBoardRendersTheInputOnce) {
  const WireJob& c = GetParam();
  const JobProp j = Configure(c);
  const Planes planes = PhasedPlanes(c.colors, 11 + c.layout);
  ASSERT_EQ(Start(j), 1u);
  EXPECT_EQ(engine::gPassInfo.PrintMode, c.mode);
  ASSERT_TRUE(SendRows(j, planes, 0, kHeight));
  ASSERT_EQ(EndAndClose(), 1u);
  EXPECT_TRUE(notifier_.shown().empty());
  ExpectRenderedOnce(planes);
}

// Every head layout nibble with the resolutions it accepts; nibbles outside
// 6 and 8-12 are the four-head layout 4. Modes 0 and 1 on layouts 4 and 12 and
// on layout 6 off its 360-dpi rows; modes 7 (360 across) and 6 (720 across) on
// 6, 8, 9, 10 and 11.
const WireJob kWireJobs[] = {
    // name                              nibble x    y     col dir sft mode rowTypes
    {"Nibble0At360x360", 0, 360, 360, 6, 10, 0, 0, 0},
    {"Nibble1At720x720", 1, 720, 720, 6, 11, 1, 1, 0},
    {"Nibble2At360x1080", 2, 360, 1080, 6, 12, 2, 0, 0},
    {"Nibble3At720x540", 3, 720, 540, 6, 10, 3, 1, 0},
    {"Layout4WhiteVarnish360x720", 4, 360, 720, 10, 11, 0, 0, 0x36},
    {"Layout4White720x720", 4, 720, 720, 8, 12, 1, 1, 0},
    {"Layout4At360x1440", 4, 360, 1440, 6, 10, 2, 0, 0},
    {"Layout4At720x1080Soften3", 4, 720, 1080, 6, 11, 3, 1, 0},
    {"Layout4At720x2160", 4, 720, 2160, 6, 12, 1, 1, 0},
    {"Nibble5At360x540", 5, 360, 540, 6, 12, 0, 0, 0},
    {"Layout6At360x720", 6, 360, 720, 6, 11, 1, 7, 0},
    {"Layout6At720x720", 6, 720, 720, 6, 10, 3, 6, 0},
    {"Layout6At360x360", 6, 360, 360, 6, 12, 2, 7, 0},
    {"Layout6At720x1440", 6, 720, 1440, 6, 11, 0, 6, 0},
    {"Layout6At360x1080", 6, 360, 1080, 6, 10, 1, 7, 0},
    {"Layout6At360x540", 6, 360, 540, 6, 12, 2, 0, 0},
    {"Layout6At720x540", 6, 720, 540, 6, 11, 3, 1, 0},
    {"Nibble7At720x360", 7, 720, 360, 6, 10, 0, 1, 0},
    {"Layout8At360x540", 8, 360, 540, 6, 10, 0, 7, 0},
    {"Layout8At720x540", 8, 720, 540, 6, 11, 1, 6, 0},
    {"Layout8At360x1080", 8, 360, 1080, 6, 12, 2, 7, 0},
    {"Layout8At720x1080", 8, 720, 1080, 6, 11, 3, 6, 0},
    {"Layout8At360x2160", 8, 360, 2160, 6, 10, 3, 7, 0},
    {"Layout8At720x2160", 8, 720, 2160, 6, 12, 0, 6, 0},
    {"Layout9At360x720", 9, 360, 720, 6, 11, 0, 7, 0},
    {"Layout9At720x720", 9, 720, 720, 6, 10, 1, 6, 0},
    {"Layout9WhiteVarnish360x720", 9, 360, 720, 8, 12, 2, 7, 0x36},
    {"Layout9WhiteVarnish720x720", 9, 720, 720, 8, 11, 3, 6, 0},
    {"Layout9At360x360", 9, 360, 360, 6, 10, 2, 7, 0},
    {"Layout9WhiteVarnish720x1440", 9, 720, 1440, 8, 12, 1, 6, 0x36},
    {"Layout9At360x1080", 9, 360, 1080, 6, 11, 3, 7, 0},
    {"Layout9At720x2160", 9, 720, 2160, 6, 10, 0, 6, 0},
    {"Layout10At360x720", 10, 360, 720, 6, 10, 0, 7, 0},
    {"Layout10WhiteVarnish720x720", 10, 720, 720, 8, 11, 1, 6, 0},
    {"Layout10White360x720", 10, 360, 720, 7, 12, 2, 7, 0},
    {"Layout10At360x540", 10, 360, 540, 6, 11, 3, 7, 0},
    {"Layout10WhiteVarnish720x1080", 10, 720, 1080, 8, 10, 2, 6, 0},
    {"Layout10At360x360", 10, 360, 360, 6, 12, 1, 7, 0},
    {"Layout10At720x1440", 10, 720, 1440, 6, 11, 0, 6, 0},
    {"Layout10At720x540", 10, 720, 540, 6, 12, 1, 6, 0},
    {"Layout10At360x180", 10, 360, 180, 6, 10, 2, 7, 0},
    {"Layout11At360x720", 11, 360, 720, 6, 11, 0, 7, 0},
    {"Layout11At720x720", 11, 720, 720, 6, 12, 1, 6, 0},
    {"Layout11WhiteVarnish360x720", 11, 360, 720, 8, 10, 2, 7, 0},
    {"Layout11White720x720", 11, 720, 720, 7, 11, 3, 6, 0},
    {"Layout11At360x540", 11, 360, 540, 6, 12, 3, 7, 0},
    {"Layout11WhiteVarnish720x1080", 11, 720, 1080, 8, 10, 0, 6, 0},
    {"Layout11At360x1440", 11, 360, 1440, 6, 11, 1, 7, 0},
    {"Layout11At720x180", 11, 720, 180, 6, 12, 2, 6, 0},
    {"Layout12WhiteVarnish720x720", 12, 720, 720, 8, 10, 3, 1, 0x36},
    {"Layout12White360x720", 12, 360, 720, 6, 11, 0, 0, 0},
    {"Layout12At360x540", 12, 360, 540, 4, 12, 1, 0, 0},
    {"Layout12WhiteVarnish720x1080", 12, 720, 1080, 8, 11, 2, 1, 0},
    {"Layout12At360x360", 12, 360, 360, 6, 10, 3, 0, 0},
    {"Layout12At360x1440", 12, 360, 1440, 8, 11, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Jobs, DriverRenderJob, ::testing::ValuesIn(kWireJobs),
                         [](const ::testing::TestParamInfo<WireJob>& i) { return std::string(i.param.name); });

const WireJob kPlainJob = {"Layout4Mode0", 4, 360, 720, 6, 11, 1, 0, 0};

TEST_F(DriverRenderWire, OneFrameInTwoThousandLostEachWayPrintsTheSame) {
  board::FaultPlan f;
  f.drop_in = f.drop_out = 1.0 / 2000;
  f.seed = 7;
  board_->set_faults(f);
  const JobProp j = Configure(kPlainJob);
  const Planes planes = RandomPlanes(j.Colors, 12);
  ASSERT_EQ(Start(j), 1u);
  ASSERT_TRUE(SendRows(j, planes, 0, kHeight / 2));
  // At least one loss each way, whatever the rate gives this run.
  board_->drop_next_in(1);
  board_->drop_next_out(1);
  ASSERT_TRUE(SendRows(j, planes, kHeight / 2, kHeight));
  ASSERT_EQ(EndAndClose(), 1u);
  EXPECT_GE(board_->faults_in().dropped, 1u);
  EXPECT_GE(board_->faults_out().dropped, 1u);
  board_->set_faults(board::FaultPlan{});
  EXPECT_TRUE(notifier_.shown().empty());
  ExpectRenderedOnce(planes);
}

TEST_F(DriverRenderWire, APausedAndContinuedJobPrintsTheSame) {
  const JobProp j = Configure(kPlainJob);
  const Planes planes = RandomPlanes(j.Colors, 13);
  ASSERT_EQ(Start(j), 1u);
  ASSERT_TRUE(SendRows(j, planes, 0, kHeight / 2));
  engine::API_PausePrint();
  ASSERT_TRUE(Eventually([&] {
    const auto d = controller_.debug_codes();
    return std::find(d.begin(), d.end(), board::kDebugPause) != d.end();
  }));
  engine::API_ContinuePrint();
  ASSERT_TRUE(Eventually([&] {
    const auto d = controller_.debug_codes();
    return std::find(d.begin(), d.end(), board::kDebugContinue) != d.end();
  }));
  ASSERT_TRUE(SendRows(j, planes, kHeight / 2, kHeight));
  ASSERT_EQ(EndAndClose(), 1u);
  EXPECT_EQ(DebugCodes(), (std::vector<std::uint16_t>{board::kDebugPause, board::kDebugContinue}));
  ExpectRenderedOnce(planes);
}

TEST_F(DriverRenderWire, AnAbortedJobTakesNoMoreLinesAndEndsWithTheCancel) {
  const JobProp j = Configure(kPlainJob);
  const Planes planes = RandomPlanes(j.Colors, 14);
  ASSERT_EQ(Start(j), 1u);
  ASSERT_TRUE(SendRows(j, planes, 0, kHeight / 2));
  engine::API_AbortPrint();
  ASSERT_TRUE(Eventually([&] {
    const auto d = controller_.debug_codes();
    return std::find(d.begin(), d.end(), board::kDebugCancel) != d.end();
  }));
  EXPECT_EQ(lab().in_host([&] { return engine::API_PrintALine(planes[0].data(), kBytes); }), engine::kLineFatal);
  EXPECT_EQ(lab().in_host([] { return engine::API_ClosePrint(); }), 1u);
  const std::vector<std::uint16_t> codes = DebugCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), board::kDebugCancel);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
}

}  // namespace
}  // namespace palvor
