// The board's render of swaths sent by the host's own link: hand-built head
// streams go through the swath queue, the transmit thread and a real session
// to the board in its namespace, whose controller hands each taken swath to the
// renderer. The host writes the header (positions, direction, feed units) and
// the board reads it back with its own decode, so the pixels land where both
// sides agree: checked against positions worked out by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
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

// A job of these swaths from the host namespace: connect, job create (and
// print start when asked), the swaths through the queue, job end, print end.
// The host's parameter block reports firmware 670 meanwhile, so headers carry
// the feed in units.
bool PrintSwaths(lab::Lab& l, const std::vector<Swath>& swaths, bool print_start) {
  const std::uint16_t version = link::bytes_le::get16(link::gPrinterPara.data(), link::para_off::kVersion);
  link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kVersion, 670);
  const bool done = l.in_host([&] {
    lab::ResetJob();
    if (link::Hr_ConnectTCPIP() != 1 || link::Hr_CreateTxThread(link::pLink) != 1) return false;
    if (link::Hr_ExcuseCommand(link::NET_CMD_JOB_CREATE, link::pLink) != 1) return false;
    if (print_start && link::Hr_ExcuseCommand(link::NET_CMD_PRINT_START, link::pLink) != 1) return false;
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
  return done;
}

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
  swaths.back().set(0, 0, 0, 0, 2);        // K, nozzle 0 of the head at slots 8-13
  swaths.back().set(1, 3, 10, 3, 3);       // Y, nozzle 10 of the head at slots 16-21
  swaths.emplace_back(1001, 1000, 1, 40);  // reverse
  swaths.back().set(0, 0, 0, 0, 1);
  swaths.emplace_back(0, 0, 0, 40);        // feed only
  swaths.emplace_back(1000, 1001, 0, 0);
  swaths.back().set(0, 0, 0, 0, 2);
  for (auto& s : swaths) s.build();

  const bool done = PrintSwaths(lab(), swaths, false);
  ASSERT_TRUE(done);
  ASSERT_EQ(controller_.taken_swaths().size(), swaths.size());
  for (const auto& t : controller_.taken_swaths()) {
    ASSERT_TRUE(t.render.has_value()) << t.serial;
    EXPECT_NE(*t.render, board::RenderResult::ShortData) << t.serial;
  }

  // Zero calibration at 360 dpi: forward offset 1350, reverse -1397; start
  // position 1000 is column 2000, 1001 is 2002. Layout 6's head at slots
  // 16-21 is the first (Y, an odd channel, half a pitch up: one row); the one
  // at 8-13 stands B + T1 = 180 pitches, 360 rows, lower.
  const board::RenderStats st = renderer.stats();
  EXPECT_EQ(st.deposits, 4u);
  EXPECT_EQ(st.stray, 0u);
  EXPECT_EQ(st.fed_rows, 15);
  EXPECT_EQ(renderer.pixel(3, 0 - 360, 650), 2);
  EXPECT_EQ(renderer.pixel(0, 2 * 10 - 1, 653), 3);
  EXPECT_EQ(renderer.pixel(3, 5 - 360, 2002 - 1397), 1);
  EXPECT_EQ(renderer.pixel(3, 15 - 360, 650), 2);
  EXPECT_EQ(renderer.max_ink(), 1);
  controller_.set_renderer(nullptr);
}

// ---- The palvor-board program

const std::string kBoardProgram = std::string(PALVOR_BIN_DIR) + "/board/palvor-board";

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Starts argv with stdout and stderr to log; the child inherits the caller's
// network namespace. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Interrupts the child and reaps it; false when it had to be killed.
bool Interrupt(pid_t pid, int* status) {
  kill(pid, SIGINT);
  const bool ended = Until([&] { return waitpid(pid, status, WNOHANG) == pid; }, 30s);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
  }
  return ended;
}

link::JobCommandValues Job360() {
  link::JobCommandValues v;
  v.PassCount = 2;  // 360 x 360 dpi, mode 0
  v.YResIndex = 2;
  v.XResClass = 2;
  v.Colors = 6;
  return v;
}

class BoardProgramRender : public lab::LabTest {
protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    link::SetTxTransport(nullptr);
    link::SetNotifier(&notifier_);
    link::SetJobCommandSource(&Job360);
    lab().in_host([&] {
      link::gPrinterSocketLib().Reset();
      link::gPrinterSocketLib().SetOpenParams(lab().host_if().c_str(), lab().host_mac(), lab().board_mac(),
                                              lab::in_memory_order(lab().host_ipv4()),
                                              lab::in_memory_order(lab().board_ipv4()));
    });
  }
  void TearDown() override {
    if (lab_) {
      lab().in_host([] {
        link::Hr_CloseTxThread(link::pLink);
        link::gPrinterSocketLib().Reset();
      });
    }
    link::SetJobCommandSource(nullptr);
    link::SetNotifier(nullptr);
    LabTest::TearDown();
  }
  lab::RecordingNotifier notifier_;
};

TEST_F(BoardProgramRender, AnswersAJobAndWritesItsRenderAtPrintEnd) {
  const lab::RunResult help = lab::run_program({kBoardProgram, "--help"});
  EXPECT_NE(help.output.find("--png PATH"), std::string::npos) << help.output;
  const lab::RunResult nowhere =
      lab::run_program({kBoardProgram, "--if", "pv-nowhere0", "--png", "/nonexistent-dir/x.png"});
  EXPECT_EQ(nowhere.status, 2) << nowhere.output;
  EXPECT_NE(nowhere.output.find("cannot write the render to /nonexistent-dir/x.png"), std::string::npos)
      << nowhere.output;

  char tmpl[] = "/tmp/palvor-board-render-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string png = dir + "/job.png", log = dir + "/board.log";
  const std::uint32_t ip = lab().board_ipv4();
  const std::string ip_text = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
                              std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
  const pid_t pid = lab().in_board(0, [&] {
    return Spawn({kBoardProgram, "--if", lab().board_if(), "--ip", ip_text, "--png", png}, log);
  });
  ASSERT_GT(pid, 0);
  const bool listening = Until([&] { return ReadFile(log).find("board listening") != std::string::npos; }, 30s);

  // Layout 4 from the board's zero parameter block: K on the colour head
  // (stream 0, channel 0) lags 360 rows; the first swath feeds 5 rows.
  std::vector<Swath> swaths;
  swaths.emplace_back(1000, 1001, 0, 40);
  swaths.back().set(0, 0, 0, 0, 2);
  swaths.emplace_back(1000, 1001, 0, 0);
  swaths.back().set(0, 0, 0, 0, 3);
  for (auto& s : swaths) s.build();
  const bool printed = listening && PrintSwaths(lab(), swaths, true);
  const bool rendered = printed && Until([&] { return ReadFile(log).find("written to") != std::string::npos; }, 30s);
  int status = 0;
  EXPECT_TRUE(Interrupt(pid, &status)) << "the board did not stop on SIGINT";
  const std::string out = ReadFile(log);
  EXPECT_TRUE(listening) << out;
  EXPECT_TRUE(printed) << out;
  EXPECT_TRUE(rendered) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("board renders each job to " + png), std::string::npos) << out;
  EXPECT_NE(out.find("board render (print end) written to " + png + ": 360x360 dpi, layout 4, mode 0, pass 2; "
                     "2 swaths, 2 pixels, 5 rows fed, 0 stray bits, 0 clipped, 0 refused"),
            std::string::npos)
      << out;
  const std::string bytes = ReadFile(png);
  ASSERT_GE(bytes.size(), 24u) << out;
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  auto be32 = [&](std::size_t o) {
    return (std::uint32_t(std::uint8_t(bytes[o])) << 24) | (std::uint32_t(std::uint8_t(bytes[o + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[o + 2])) << 8) | std::uint8_t(bytes[o + 3]);
  };
  EXPECT_EQ(be32(16), 651u);  // column 650 is the rightmost
  EXPECT_EQ(be32(20), 6u);    // rows -360 and -355
  std::remove(png.c_str());
  std::remove(log.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace palvor
