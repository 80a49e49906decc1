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
#include "board/swath_render.h"
#include "engine/driver.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_link.h"
#include "link/printer_para.h"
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
  std::uint8_t layout;
  std::uint32_t xdpi, ydpi, colors;
  std::uint8_t dirCode;  // 10 forward, 11 alternating
  std::uint8_t soften;   // parameter byte 0x43 bits 0-1 (3: no feathering)
  int mode;              // the print mode the host picks
  std::uint32_t pass;    // and its pass count
  std::uint8_t rowTypes; // bytes 0xDE and 0xDF: 0x36 leaves one white and one varnish row per plane
  std::uint16_t maxInk;  // 2 where two row groups' row starts meet (layout 8 above 540 dpi)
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
    rj_.layout = c.layout;
    rj_.mode = c.mode;
    rj_.pass = c.pass;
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
    renderer_.fix_job(rj_);
    return r;
  }
  std::uint32_t EndAndClose() {
    return lab().in_host([] {
      const std::uint32_t e = engine::API_EndPrint();
      return engine::API_ClosePrint() & e;
    });
  }

  // Every taken swath rendered, nothing refused or stray, and the planes equal
  // to the input with each inked pixel deposited once (1 to maxInk times).
  void ExpectRenderedOnce(const Planes& planes, std::uint16_t maxInk = 1) {
    const auto taken = controller_.taken_swaths();
    ASSERT_FALSE(taken.empty());
    for (const auto& t : taken) {
      ASSERT_TRUE(t.render.has_value()) << t.serial;
      EXPECT_TRUE(*t.render == board::RenderResult::Rendered || *t.render == board::RenderResult::FeedOnly)
          << t.serial << " " << board::to_string(*t.render);
    }
    const board::RenderStats st = renderer_.stats();
    EXPECT_EQ(st.refused, 0u);
    EXPECT_EQ(st.stray, 0u);
    EXPECT_EQ(st.clipped, 0u);
    EXPECT_EQ(st.unknown_feeds, 0u);

    const board::Canvas c0 = renderer_.canvas(0);
    ASSERT_FALSE(c0.empty());
    const std::int64_t top = c0.top();
    std::int64_t left = -1;
    for (std::int64_t x = 0; x < c0.width() && left < 0; ++x)
      if (c0.pixel(top, x) != 0) left = x;
    ASSERT_GE(left, 0);
    std::uint64_t inked = 0, rendered = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const board::Canvas cv = renderer_.canvas(static_cast<int>(p));
      rendered += cv.inked_pixels();
      std::uint64_t wrong = 0;
      for (std::uint32_t r = 0; r < kHeight; ++r)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          const std::uint8_t want = (planes[p][std::size_t{r} * kBytes + x / 4] >> (6 - 2 * (x % 4))) & 3;
          if (want != 0) ++inked;
          if (cv.pixel(top + r, left + x) != want) ++wrong;
          const std::uint16_t ink = cv.ink(top + r, left + x);
          if (want != 0 && (maxInk == 1 ? ink != 1 : ink < 1 || ink > maxInk)) ++wrong;
        }
      EXPECT_EQ(wrong, 0u) << "plane " << p;
    }
    EXPECT_EQ(rendered, inked) << "nothing printed outside the input";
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
  const Planes planes = RandomPlanes(c.colors, 11);
  ASSERT_EQ(Start(j), 1u);
  ASSERT_TRUE(SendRows(j, planes, 0, kHeight));
  ASSERT_EQ(EndAndClose(), 1u);
  EXPECT_TRUE(notifier_.shown().empty());
  ExpectRenderedOnce(planes, c.maxInk);
}

const WireJob kWireJobs[] = {
    {"Layout4WhiteVarnishMode0", 4, 360, 720, 10, 11, 0, 0, 4, 0x36, 1},
    {"Layout12WhiteVarnishMode1", 12, 720, 720, 8, 10, 3, 1, 8, 0x36, 1},
    {"Layout4Mode1Soften2", 4, 720, 720, 6, 11, 2, 1, 8, 0, 1},
    {"Layout6Mode7", 6, 360, 720, 6, 11, 1, 7, 2, 0, 1},
    {"Layout6Mode6", 6, 720, 720, 6, 10, 3, 6, 4, 0, 1},
    {"Layout8Mode7At1080", 8, 360, 1080, 6, 10, 0, 7, 3, 0, 2},
    {"Layout8Mode6At1080", 8, 720, 1080, 6, 11, 3, 6, 6, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Jobs, DriverRenderJob, ::testing::ValuesIn(kWireJobs),
                         [](const ::testing::TestParamInfo<WireJob>& i) { return std::string(i.param.name); });

const WireJob kPlainJob = {"Layout4Mode0", 4, 360, 720, 6, 11, 1, 0, 4, 0, 1};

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
