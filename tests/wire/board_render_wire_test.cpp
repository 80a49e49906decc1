// The board's render of swaths sent by the host's own link: hand-built head
// streams go through the swath queue, the transmit thread and a real session
// to the board in its namespace, whose controller hands each taken swath to the
// renderer. The host writes the header (positions, direction, feed units) and
// the board reads it back with its own decode, so the pixels land where both
// sides agree: checked against positions worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "board/board_controller.h"
#include "board/swath_render.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "link/swath_queue.h"
#include "link/tx_thread.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

inline constexpr auto kQueueWait = 60s;
inline constexpr auto kThreadEndWait = 20s;

template <class P>
bool Until(P pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One swath: positions start..end at 360 dpi (two columns each), four head
// streams interleaved word by word, and the feed in 1/2880 units.
struct Swath {
  std::uint8_t dir = 0;
  std::uint16_t start = 0, end = 0, feed_units = 0;
  std::array<Bytes, 4> streams;
  Bytes data;

  Swath(std::uint16_t s, std::uint16_t e, std::uint8_t d, std::uint16_t units) : dir(d), start(s), end(e), feed_units(units) {
    const std::size_t cols = s == e ? 0 : 2 * (static_cast<std::size_t>(s > e ? s - e : e - s) + 1);
    for (auto& st : streams) st.assign(cols * 360, 0);
  }
  void set(int g, std::size_t k, int n, int r, std::uint8_t v) {
    static constexpr int kBits[6] = {5, 1, 0, 4, 3, 2};
    if (v & 2) streams[g][k * 360 + n] |= static_cast<std::uint8_t>(1 << kBits[r]);
    if (v & 1) streams[g][k * 360 + 180 + n] |= static_cast<std::uint8_t>(1 << kBits[r]);
  }
  void build() {
    const std::size_t n = streams[0].size();
    data.assign(n == 0 ? 0 : 4 * n + 1460, 0);  // the padding a real swath carries
    for (std::size_t w = 0; w < n / 2; ++w)
      for (int g = 0; g < 4; ++g) {
        data[8 * w + 2 * g] = streams[g][2 * w];
        data[8 * w + 2 * g + 1] = streams[g][2 * w + 1];
      }
  }
};

class BoardRenderWire : public lab::TxLabTest {};

TEST_F(BoardRenderWire, SwathsFromTheLinkRenderWhereTheHeaderPutsThem) {
  board::SwathRenderer renderer;
  controller_.set_renderer(&renderer);
  controller_.with_params([](board::ParaStore& p) { p.firmware_version = 670; });
  board::RenderJob job;
  job.xdpi = job.ydpi = 360;
  job.layout = 6;
  job.mode = 0;
  job.pass = 2;
  renderer.fix_job(job);

  std::vector<Swath> swaths;
  swaths.emplace_back(1000, 1001, 0, 40);  // 5 rows fed after it
  swaths.back().set(0, 0, 0, 0, 2);        // K, nozzle 0
  swaths.back().set(1, 3, 10, 3, 3);       // Y on the second head: pass row 190
  swaths.emplace_back(1001, 1000, 1, 40);  // reverse
  swaths.back().set(0, 0, 0, 0, 1);
  swaths.emplace_back(0, 0, 0, 40);        // feed only
  swaths.emplace_back(1000, 1001, 0, 0);
  swaths.back().set(0, 0, 0, 0, 2);
  for (auto& s : swaths) s.build();

  const std::uint16_t version = link::bytes_le::get16(link::gPrinterPara.data(), link::para_off::kVersion);
  const bool done = lab().in_host([&] {
    lab::ResetJob();
    link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kVersion, 670);  // feed units in the header
    if (link::Hr_ConnectTCPIP() != 1 || link::Hr_CreateTxThread(link::pLink) != 1) return false;
    if (link::Hr_ExcuseCommand(link::NET_CMD_JOB_CREATE, link::pLink) != 1) return false;
    link::pLink->SwathSerial = 1;
    for (const Swath& s : swaths) {
      link::SwathRecord* slot = nullptr;
      if (!Until([&] { return (slot = link::Hr_GetEmptySwath()) != nullptr; }, kQueueWait)) return false;
      slot->DataSize = static_cast<std::uint32_t>(s.data.size());
      slot->Data = s.data.data();
      slot->Dir = s.dir;
      slot->Pstart = s.start;
      slot->PEnd = s.end;
      slot->Feed = s.feed_units;
      slot->FeedUnits = s.feed_units;
      link::Hr_SwathReady(slot);
    }
    link::Hr_SetSwathJobEnd();
    const bool drained = Until([] { return link::gSwathQueue.Head.load() == link::gSwathQueue.Tail.load(); },
                               kQueueWait);
    link::WaitAllSwathFinish(link::pLink);
    const bool ended = drained && link::Hr_ExcuseCommand(link::NET_CMD_PRINT_END, link::pLink) == 1;
    Until([] { return link::pLink->ThreadEnded.load() != 0; }, kThreadEndWait);
    link::Hr_CloseTxThread(link::pLink);
    return ended;
  });
  link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kVersion, version);
  ASSERT_TRUE(done);
  ASSERT_EQ(controller_.taken_swaths().size(), swaths.size());
  for (const auto& t : controller_.taken_swaths()) {
    ASSERT_TRUE(t.render.has_value()) << t.serial;
    EXPECT_NE(*t.render, board::RenderResult::ShortData) << t.serial;
  }

  // Zero calibration at 360 dpi: forward offset 1350, reverse -1397; start
  // position 1000 is column 2000, 1001 is 2002.
  const board::RenderStats st = renderer.stats();
  EXPECT_EQ(st.deposits, 4u);
  EXPECT_EQ(st.stray, 0u);
  EXPECT_EQ(st.fed_rows, 15);
  EXPECT_EQ(renderer.pixel(3, 0, 650), 2);
  EXPECT_EQ(renderer.pixel(0, 2 * 190 - 1, 653), 3);  // Y: odd row, half a row up
  EXPECT_EQ(renderer.pixel(3, 5, 2002 - 1397), 1);
  EXPECT_EQ(renderer.pixel(3, 15, 650), 2);
  EXPECT_EQ(renderer.max_ink(), 1);
  controller_.set_renderer(nullptr);
}

}  // namespace
}  // namespace palvor
