// Data requests across the wire: the jog wrappers and API_NetSendData in the
// host namespace, through the facade and a real session, against the virtual
// board's controller: what the board's carriage and media model logged and when,
// the results of the board's switches, a request of 1,024 bytes, a refused
// request, and a silent board that leaves the busy word free. Last, the
// palvor-board program with a switch, and the lines it prints of the model.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board/board_controller.h"
#include "board/motion_model.h"
#include "link/data_request.h"
#include "link/printer_socket_lib.h"
#include "platform/adapters.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fixture for the data-request tests; `controller_`, `set_data_requests` and the logs come from
// `TxLabTest`, and each test drives the host side through `Host`.
class DataRequestWire : public lab::TxLabTest {
protected:
  template <class F>
  auto Host(F&& f) {
    // Runs `f` in the host namespace after connecting, and returns whatever `f` returns. A failed
    // connect is recorded as a test failure, but `f` still runs, so its results show what the
    // wrappers do unconnected.
    return lab().in_host([&] {
      EXPECT_EQ(link::Hr_ConnectTCPIP(), 1);
      return f();
    });
  }
};

TEST_F(DataRequestWire, JoggingReachesTheBoardsModelInOrder) {
  const auto t0 = Clock::now();
  // All seven wrappers run in one host call, over one connection, in this order.
  const std::vector<int> results = Host([] {
    std::vector<int> r;
    r.push_back(link::API_NetCarriageRight());
    r.push_back(link::API_NetCarriageRight());
    r.push_back(link::API_NetCarriageStop());
    r.push_back(link::API_NetMediaFeed());
    r.push_back(link::API_NetMediaBack());
    r.push_back(link::API_NetMediaStop());
    r.push_back(link::API_NetCarriageLeft());
    return r;
  });
  // `t1` is taken only after every wrapper has returned. A logged time inside `[t0, t1]` therefore
  // shows the board logged the event while the calls ran.
  const auto t1 = Clock::now();
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));

  using board::Motion;
  using board::MotionEvent;
  struct Want {
    MotionEvent event;
    Motion motion;
    std::uint16_t code;
  };
  // The second `CarriageRight` logs a `Repeat` with the same code 14, not a second `Start`.
  // `MediaStop` (52) is logged against `Back`, the media motion then running, not against `Feed`.
  const Want want[] = {{MotionEvent::Start, Motion::Right, 14}, {MotionEvent::Repeat, Motion::Right, 14},
                       {MotionEvent::Stop, Motion::Right, 15},  {MotionEvent::Start, Motion::Feed, 50},
                       {MotionEvent::Start, Motion::Back, 51},  {MotionEvent::Stop, Motion::Back, 52},
                       {MotionEvent::Start, Motion::Left, 13}};
  const auto log = controller_.motion_log();
  ASSERT_EQ(log.size(), std::size(want));
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].event, want[i].event);
    EXPECT_EQ(log[i].motion, want[i].motion);
    EXPECT_EQ(log[i].code, want[i].code);
    EXPECT_EQ(log[i].source, board::MotionSource::Request);
    EXPECT_GE(log[i].time, t0);
    EXPECT_LE(log[i].time, t1);
    if (i > 0) {
      EXPECT_GE(log[i].time, log[i - 1].time);
    }
  }
  // The last request leaves the carriage going left. `MediaStop` left the media idle.
  EXPECT_EQ(controller_.carriage(), Motion::Left);
  EXPECT_EQ(controller_.media(), Motion::Idle);
  // The busy word must be free again once every request has been answered.
  EXPECT_EQ(link::gDataRequestBusy.load(), 0);
}

TEST_F(DataRequestWire, BoardSwitchesGiveTheHostsResults) {
  struct Case {
    const char* name;
    board::DataRequestSettings s;
    int jog;   // API_NetCarriageLeft
    int send;  // API_NetSendData with sub-id 13
  };
  // Builds default settings with one field changed by `f`.
  auto with = [](auto f) {
    board::DataRequestSettings s;
    f(s);
    return s;
  };
  // The jog and the send can differ under one switch. For example, state 3 gives 3 for the jog but
  // 1 for the send, and another sub-id gives 0 and -2.
  const Case cases[] = {
      {"state 3", with([](auto& s) { s.state = 3; }), 3, 1},
      {"state 7", with([](auto& s) { s.state = 7; }), 2, 1},
      {"not taken", with([](auto& s) { s.not_taken = true; }), 0, 1},
      {"wrong magic", with([](auto& s) { s.wrong_magic = true; }), 0, 0},
      {"other sub-id", with([](auto& s) { s.other_sub_id = true; }), 0, -2},
      {"reply held 300 ms", with([](auto& s) { s.reply_delay = 300ms; }), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is set before each case's `Host` call, and each case connects afresh.
    controller_.set_data_requests(c.s);
    const auto t0 = Clock::now();
    const auto got = Host([] {
      std::array<std::uint8_t, 16> reply{};
      std::uint16_t n = 0;
      const int jog = link::API_NetCarriageLeft();
      const int send = link::API_NetSendData(nullptr, 13, nullptr, 0, reply.data(), reply.size(), &n);
      return std::pair<int, int>{jog, send};
    });
    EXPECT_EQ(got.first, c.jog);
    EXPECT_EQ(got.second, c.send);
    // Each case makes two requests, and each reply is held `reply_delay`. For the 300 ms case, the
    // elapsed time must reach at least 600 ms.
    EXPECT_GE(Clock::now() - t0, 2 * c.s.reply_delay);
    EXPECT_EQ(link::gDataRequestBusy.load(), 0);
  }
}

TEST_F(DataRequestWire, LongRequestArrivesWholeAndABadOneIsRefused) {
  std::vector<std::uint8_t> data(1024);
  // A byte pattern that is not constant, so a lost, repeated or shifted byte shows in the
  // comparison. For example, i = 1 gives 38 and i = 9 gives 22 (286 mod 256).
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const auto got = Host([&] {
    std::array<std::uint8_t, 4> reply{};
    std::uint16_t n = 0;
    // The reply buffer holds 4 bytes, so the returned length shows whether the longer reply was
    // cut to fit.
    const int ok = link::API_NetSendData(nullptr, 0x0203, data.data(), 1024, reply.data(), reply.size(), &n);
    // A request whose CRC was spoiled on the way: the board refuses its acknowledgement.
    std::array<std::uint8_t, link::kDataRequestBytes> bad{};
    link::EncodeDataRequest(bad, 0x47, 14, nullptr, 0);
    // Flips one bit in a byte of the encoded request. It is then sent raw through `SendSwathCMD`,
    // bypassing the wrapper.
    bad[11] ^= 0x40;
    const int refused = link::gPrinterSocketLib().SendSwathCMD(bad.data(), bad.size(), 0);
    return std::array<int, 3>{ok, n, refused};
  });
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 4) << "eight reply bytes cut to the caller's capacity";
  EXPECT_EQ(got[2], -1) << "status 2";
  // Both requests reach the log: the good one with its full 1,024 bytes, and the spoiled one
  // marked `BadCrc`. Neither logged a motion, although the spoiled one carried 14.
  const auto log = controller_.data_request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].sub_id, 0x0203);
  EXPECT_EQ(log[0].data, data);
  EXPECT_EQ(log[1].error, board::DataRequestError::BadCrc);
  EXPECT_TRUE(controller_.motion_log().empty());
}

TEST_F(DataRequestWire, SilentBoardGivesNothingAfterTheReplyWaitAndFreesTheBusyWord) {
  board::DataRequestSettings s;
  s.silent = true;
  controller_.set_data_requests(s);
  const auto t0 = Clock::now();
  // A silent board makes the wrapper return 0 only after its whole reply wait; the check allows
  // 9.5 s or more.
  EXPECT_EQ(Host([] { return link::API_NetMediaFeed(); }), 0);
  EXPECT_GE(Clock::now() - t0, 9500ms) << "the whole reply wait";
  EXPECT_EQ(link::gDataRequestBusy.load(), 0);
  // Clearing `silent` shows the busy word really was freed: the next request must succeed.
  s.silent = false;
  controller_.set_data_requests(s);
  EXPECT_EQ(Host([] { return link::API_NetMediaStop(); }), 1) << "the next request goes through";
  const auto log = controller_.motion_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].motion, board::Motion::Feed) << "the silent board moved all the same";
  EXPECT_EQ(log[1].event, board::MotionEvent::Stop);
}

// Resets the host's socket library after the program run, in the host namespace, when the lab was
// set up.
class BoardProgramRequests : public lab::LabTest {
protected:
  void TearDown() override {
    if (lab_) lab().in_host([] { link::gPrinterSocketLib().Reset(); });
    LabTest::TearDown();
  }
};

TEST_F(BoardProgramRequests, ProgramSwitchAnswersAndTheModelIsPrinted) {
  // Sets `PALVOR_LOCK_DIR` before the program is started, so the child inherits the private lock
  // folder unless the run already set one.
  lab::use_private_lock_dir();
  const std::string board = std::string(PALVOR_BIN_DIR) + "/board/palvor-board";
  // The program runs 15 s in the board namespace, then gets SIGINT.
  auto run = std::async(std::launch::async, [&] {
    return lab::run_program({lab::ip_program(), "netns", "exec", lab().board_ns(), "timeout", "--preserve-status",
                             "-s", "INT", "15", board, "--if", lab().board_if(), "--ip",
                             platform::ipv4_to_text(lab().board_ipv4()), "--no-render", "--dreq-state", "3"},
                            60000ms);
  });
  const std::array<int, 2> got = lab().in_host([&] {
    link::gPrinterSocketLib().Reset();
    link::gPrinterSocketLib().SetOpenParams(lab().host_if().c_str(), lab().host_mac(), lab().board_mac(),
                                            lab::in_memory_order(lab().host_ipv4()),
                                            lab::in_memory_order(lab().board_ipv4()));
    // The program needs a moment to start: open until it answers, for at most 10 s.
    const auto until = Clock::now() + 10s;
    while (link::Hr_ConnectTCPIP() != 1 && Clock::now() < until) std::this_thread::sleep_for(100ms);
    // With `--dreq-state 3`, both jogs are expected to return 3, as in the state 3 case above.
    // They run even if no connection was made within the 10 s.
    return std::array<int, 2>{link::API_NetCarriageLeft(), link::API_NetCarriageStop()};
  });
  // Waits for the whole 15 s run, so the output holds every line the program printed.
  const lab::RunResult r = run.get();
  EXPECT_EQ(got, (std::array<int, 2>{3, 3})) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // Each request gets a line with its sub-id, size, taken flag and state, followed by the model's
  // line for the motion it started or stopped.
  for (const char* line : {"data request 13, 0 bytes: taken 1 state 3", "request start carriage left (13)",
                           "data request 15, 0 bytes: taken 1 state 3", "request stop carriage left (15)"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  }
}

}  // namespace
}  // namespace palvor
