// Raster jobs through the driver functions across the lab's veth pair: the
// host's real link sends every swath to the virtual board, whose controller
// hands each taken swath to its own renderer, which places every dot where
// the printer's heads stand. The rendered planes must equal the input raster
// with every inked pixel deposited exactly as often as its plane is printed,
// for every head layout nibble at each resolution it prints (modes 0, 1, 6
// and 7), every soften level and direction code, dense rasters whose ink
// differs by row phase and rasters of isolated pixels on every row phase; and
// still when the wire loses frames, when the job is paused and continued; an
// aborted job ends with the cancel code. A job with a plane no head of its
// layout prints is refused before anything reaches the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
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

  // One pixel a row in every plane: every row phase of any nozzle pitch, each
  // pixel 37 columns from the one of the row before; the top-left pixel of
  // plane 0 marks the origin.
  static Planes IsolatedPlanes(std::uint32_t colors) {
    Planes planes(colors, std::vector<std::uint8_t>(std::size_t{kHeight} * kBytes));
    for (std::uint32_t p = 0; p < colors; ++p)
      for (std::uint32_t r = 0; r < kHeight; ++r) {
        const std::uint32_t x = 4 + (37 * r + 53 * p) % (kWidth - 8);
        const auto v = static_cast<std::uint8_t>(1 + (r + p) % 3);
        planes[p][std::size_t{r} * kBytes + x / 4] |= static_cast<std::uint8_t>(v << (6 - 2 * (x % 4)));
      }
    planes[0][0] |= 0xC0;
    return planes;
  }

  // One job of a cell: started, sent, ended and compared with its render.
  void RunJob(const WireJob& c, bool isolated, std::uint32_t seed) {
    SCOPED_TRACE(std::string(c.name) + " soften " + std::to_string(c.soften) + " direction code " +
                 std::to_string(c.dirCode) + (isolated ? " isolated pixels" : " phased raster"));
    controller_.clear_logs();
    const auto t0 = std::chrono::steady_clock::now();
    struct Tm { std::chrono::steady_clock::time_point t; std::string n; ~Tm() { fprintf(stderr, "TIMING %s %lld ms\n", n.c_str(), (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t).count()); } } tm{t0, c.name};
    const JobProp j = Configure(c);
    const Planes planes = isolated ? IsolatedPlanes(c.colors) : PhasedPlanes(c.colors, seed);
    ASSERT_EQ(Start(j), 1u);
    fprintf(stderr, "T start %lld\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t0).count());
    EXPECT_EQ(engine::gPassInfo.PrintMode, c.mode);
    ASSERT_TRUE(SendRows(j, planes, 0, kHeight));
    fprintf(stderr, "T sent %lld\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t0).count());
    lab().in_host([] { return engine::API_EndPrint(); });
    fprintf(stderr, "T ended %lld\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t0).count());
    ASSERT_EQ(EndAndClose(), 1u);
    EXPECT_TRUE(notifier_.shown().empty());
    ExpectRenderedOnce(planes);
  }

  board::SwathRenderer renderer_;
  board::RenderJob rj_;
};

// The print mode of a resolution on a head layout nibble, from the table of
// print modes: nibble 8 at a YDPI that is a multiple of 540, 6 and 9 at a
// multiple of 360, 10 and 11 at any, print 7 at 360 dpi across and 6 at 720;
// everything else prints 0 at 360 and 1 at 720.
int ModeOf(std::uint8_t nibble, std::uint32_t x, std::uint32_t y) {
  bool high = false;
  if (nibble == 8) high = y % 540 == 0;
  else if (nibble == 6 || nibble == 9) high = y % 360 == 0;
  else if (nibble == 10 || nibble == 11) high = true;
  if (x == 360) return high ? 7 : 0;
  return high ? 6 : 1;
}

// A group of cells, one test: a nibble at one XDPI, the YDPI of the printer's
// vertical classes up to 720 dpi or from 1080 dpi on, and (layouts 9-11) one
// colour count.
struct CellGroup {
  std::uint8_t nibble;
  std::uint32_t xdpi;
  bool high;               // YDPI 1080 and more
  std::uint32_t colors;    // 0: the layout's counts in turn
};

void PrintTo(const CellGroup& g, std::ostream* os) {
  *os << "nibble " << int(g.nibble) << " at " << g.xdpi << (g.high ? " high" : " low");
}

// The cells of a group: every YDPI of the band that the layout prints at
// (layout 8 at multiples of 540, layout 9 at multiples of 360; the nibbles that
// act as the four-head layout 4, two YDPI each, together all of them), with
// the colour counts the layout prints: 6, 8 and 10 in turn on the four-head
// layout, 4, 6 and 8 on layout 12, 6 on layouts 6 and 8, the group's count on
// layouts 9, 10 and 11. Every third cell of the layouts with white and varnish
// leaves one white and one varnish row per plane out (row types 0x36).
std::vector<WireJob> CellsOf(const CellGroup& g) {
  static constexpr std::uint32_t kYdpi[] = {180, 360, 540, 720, 1080, 1440, 2160, 2880};
  static std::deque<std::string> names;  // the cells' names live as long as the test program
  const std::uint8_t n = g.nibble;
  const bool alias = n <= 3 || n == 5 || n == 7;
  std::vector<WireJob> cells;
  int k = 0;
  for (std::size_t i = 0; i < std::size(kYdpi); ++i) {
    const std::uint32_t y = kYdpi[i];
    if ((y >= 1080) != g.high) continue;
    if (n == 8 && y % 540 != 0) continue;
    if (n == 9 && y % 360 != 0) continue;
    if (alias && (i + n) % 4 != 0 && (i + n) % 4 != 2) continue;
    std::uint32_t colours = 6;
    if (g.colors != 0) colours = g.colors;
    else if (n == 12) colours = 4 + 2 * static_cast<std::uint32_t>(k % 3);
    else if (n != 6 && n != 8) colours = 6 + 2 * static_cast<std::uint32_t>(k % 3);
    const bool whiteRows = (n == 4 || n == 9 || n == 12) && colours >= 8 && k % 3 == 0;
    names.push_back("nibble " + std::to_string(n) + " at " + std::to_string(g.xdpi) + " x " + std::to_string(y) +
                    ", " + std::to_string(colours) + " colours" + (whiteRows ? ", one white and varnish row" : ""));
    cells.push_back({names.back().c_str(), n, g.xdpi, y, colours, 0, 0, ModeOf(n, g.xdpi, y),
                     whiteRows ? std::uint8_t{0x36} : std::uint8_t{0}});
    ++k;
  }
  return cells;
}

std::vector<CellGroup> AllCellGroups() {
  std::vector<CellGroup> groups;
  for (std::uint8_t n = 0; n <= 12; ++n)
    for (std::uint32_t x : {360u, 720u})
      for (bool high : {false, true}) {
        if (n >= 9 && n <= 11) {
          groups.push_back({n, x, high, 6});
          groups.push_back({n, x, high, 8});
        } else if (!CellsOf({n, x, high, 0}).empty()) {
          groups.push_back({n, x, high, 0});
        }
      }
  return groups;
}

class DriverRenderLayout : public DriverRenderWire, public ::testing::WithParamInterface<CellGroup> {};

// Every cell of a group. The heads at different heights (layout 6 in mode 7,
// layouts 8 to 11 in modes 6 and 7) print each six-colour cell up to 720 dpi
// four times, at every soften level, each with another direction code, the
// dense phased raster and the isolated pixels in turn, and each six-colour
// cell from 1080 dpi on twice (soften levels 0 and 2, or 1 and 3, cell by
// cell); an eight-colour cell half as often. Every other cell prints once,
// the soften level, direction code and raster taking their turns.
TEST_P(DriverRenderLayout, EveryResolutionPrintsEachPixelWhereItsHeadsPutIt) {
  static constexpr std::uint8_t kDirCodes[4] = {0, 10, 11, 12};
  const CellGroup& g = GetParam();
  std::uint32_t k = g.nibble + (g.high ? 1u : 0u) + g.colors / 2;
  std::uint32_t cell = 0;
  for (WireJob c : CellsOf(g)) {
    ++cell;
    const std::uint8_t n = g.nibble;
    const bool heads = (c.mode == 7 && n == 6) || ((c.mode == 6 || c.mode == 7) && n >= 8 && n <= 11);
    const std::uint32_t jobs = !heads ? 1 : (g.high ? 2u : 4u) / (c.colors == 8 ? 2u : 1u);
    for (std::uint32_t v = 0; v < jobs; ++v, ++k) {
      c.soften = static_cast<std::uint8_t>(jobs == 1 ? k % 4 : (v * 4 / jobs + cell) % 4);
      c.dirCode = kDirCodes[(k + cell) % 4];
      RunJob(c, (k % 2) == 1, 11 + k);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DriverRenderLayout, ::testing::ValuesIn(AllCellGroups()),
                         [](const ::testing::TestParamInfo<CellGroup>& i) {
                           const CellGroup& g = i.param;
                           return "Nibble" + std::to_string(g.nibble) + "At" + std::to_string(g.xdpi) +
                                  (g.colors != 0 ? "Colours" + std::to_string(g.colors) : std::string()) +
                                  (g.high ? "High" : "Low");
                         });

// A job with a plane that no head of its layout prints (the white head of
// layout 9 needs eight colours; layouts 9 to 11 have no head for a ninth or
// tenth plane) is refused at its start, with the colour counts the layout
// prints, and nothing reaches the printer.
TEST_F(DriverRenderWire, AJobWithAPlaneNoHeadPrintsIsRefusedBeforeAnythingIsSent) {
  struct Row {
    std::uint8_t layout;
    std::uint32_t colors;
    std::uint32_t lcid;
    const char* text;
  };
  const Row rows[] = {
      {9, 7, engine::kLcidEnglish,
       "This head layout cannot print every colour channel of the job! Use 4 to 6 or 8 colour channels."},
      {9, 9, engine::kLcidChinese, "当前的喷头排列不能打印这个作业的全部颜色通道,请使用4至6或8个颜色通道!"},
      {9, 10, engine::kLcidEnglish,
       "This head layout cannot print every colour channel of the job! Use 4 to 6 or 8 colour channels."},
      {10, 9, engine::kLcidEnglish,
       "This head layout cannot print every colour channel of the job! Use 4 to 8 colour channels."},
      {10, 10, engine::kLcidChinese, "当前的喷头排列不能打印这个作业的全部颜色通道,请使用4至8个颜色通道!"},
      {11, 9, engine::kLcidChinese, "当前的喷头排列不能打印这个作业的全部颜色通道,请使用4至8个颜色通道!"},
      {11, 10, engine::kLcidEnglish,
       "This head layout cannot print every colour channel of the job! Use 4 to 8 colour channels."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("layout " + std::to_string(r.layout) + ", " + std::to_string(r.colors) + " colours");
    controller_.clear_logs();
    notifier_.clear();
    const JobProp j = Configure({"refused", r.layout, 360, 720, r.colors, 10, 3, 7, 0});
    const std::uint32_t started = lab().in_host([&] {
      engine::API_InitPrinter();
      engine::gSystemLcid.store(r.lcid);
      return engine::API_StartPrint(&j);
    });
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(notifier_.shown(), (std::vector<std::string>{std::string(r.text) + "|Error Tip"}));
    EXPECT_TRUE(controller_.commands().empty()) << controller_.commands().size() << " commands reached the board";
    EXPECT_TRUE(controller_.taken_swaths().empty());
    EXPECT_EQ(engine::gJobOpen.load(), 0u);
  }
}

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
