// Sessions across the wire: the host side's exported socket functions in the
// host namespace against the virtual board in the board namespace, over a veth
// pair of a private lab. What the host sent is read back from the board's log.
// Time bounds are generous; they check limits that the host code enforces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "link/psocket_api.h"
#include "platform/capture.h"
#include "tests/wire/board_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using board::Answer;
using board::FrameKind;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<board::LogEntry> entries_of(const board::Board& b, FrameKind k) {
  std::vector<board::LogEntry> out;
  for (auto& e : b.log().snapshot())
    if (e.outcome.kind == k) out.push_back(e);
  return out;
}

class SessionWire : public lab::BoardLabTest {
protected:
  // Opens in the host namespace; returns the result and the time it took.
  bool open(double* took_ms = nullptr) {
    const auto t0 = Clock::now();
    const bool ok = open_socket();
    if (took_ms) *took_ms = ms_since(t0);
    return ok;
  }

  double close() {
    const auto t0 = Clock::now();
    lab().in_host([&] { PSocketClose(socket_); });
    return ms_since(t0);
  }

  // Waits a little and reports whether the board saw any further frame.
  bool board_quiet_for(std::chrono::milliseconds d) {
    const auto before = board_->log().total();
    std::this_thread::sleep_for(d);
    return board_->log().total() == before;
  }

};

TEST_F(SessionWire, OpenAndClose) {
  create_socket();
  ASSERT_TRUE(open());
  ASSERT_EQ(board_->sessions().size(), 1u);
  const board::Session s = board_->sessions()[0];
  EXPECT_EQ(s.host_mac, lab().host_mac());

  close();
  ASSERT_TRUE(board_->log().wait_for(FrameKind::kCloseRequest, 1, 10s));
  EXPECT_TRUE(board_quiet_for(300ms));
  EXPECT_EQ(board_->log().count(FrameKind::kOpenRequest), 1u);
  EXPECT_EQ(board_->log().count(FrameKind::kCloseRequest), 1u);  // the reply was taken: no second request
  EXPECT_EQ(board_->log().count(FrameKind::kInvalid), 0u);
  EXPECT_TRUE(board_->sessions().empty());

  // What the host put on the wire, byte by byte where the board's codec is lenient.
  const auto opens = entries_of(*board_, FrameKind::kOpenRequest);
  const auto closes = entries_of(*board_, FrameKind::kCloseRequest);
  ASSERT_EQ(opens.size(), 1u);
  ASSERT_EQ(closes.size(), 1u);
  for (const auto* e : {&opens[0], &closes[0]}) {
    ASSERT_EQ(e->length, board::kControlFrameLen);
    EXPECT_EQ(e->bytes[16], 0x00);  // total length 46
    EXPECT_EQ(e->bytes[17], 0x2E);
    EXPECT_EQ(e->bytes[20], 0xC0);  // flags
    EXPECT_EQ(e->bytes[22], 0x80);  // time to live
    EXPECT_EQ(e->bytes[39], 0x01);  // p5: one fragment
    EXPECT_EQ(e->bytes[40], 0x00);  // p6
  }
  const board::SessionHeader o = board::decode_session_header(
      std::span<const std::uint8_t, 8>(opens[0].bytes.data() + 34, 8));
  const board::SessionHeader c = board::decode_session_header(
      std::span<const std::uint8_t, 8>(closes[0].bytes.data() + 34, 8));
  EXPECT_EQ(o.printer_port, 0);
  EXPECT_EQ(o.tag, 0);
  EXPECT_NE(o.host_port, 0);
  EXPECT_EQ(o.host_port, s.host_port);
  // The close carries the port the board gave, and the same host port.
  EXPECT_EQ(c.printer_port, s.printer_port);
  EXPECT_EQ(c.host_port, s.host_port);
  EXPECT_EQ(c.tag, 0xFF);
}

TEST_F(SessionWire, OpenSucceedsWhenOnlyTheSecondRequestIsAnswered) {
  create_socket();
  board_->switches().ignore_first_open = true;
  double took = 0;
  ASSERT_TRUE(open(&took));
  EXPECT_GE(took, 750.0);
  EXPECT_LT(took, 10000.0);  // ended, not hanging (wide: the CPU may be busy)
  const auto opens = entries_of(*board_, FrameKind::kOpenRequest);
  ASSERT_EQ(opens.size(), 2u);
  const double gap = std::chrono::duration<double, std::milli>(opens[1].time - opens[0].time).count();
  EXPECT_GE(gap, 750.0);  // resent once more than 800 ms have passed (and before the open gave up)
  EXPECT_EQ(opens[0].bytes, opens[1].bytes);  // the same request again
  close();
}

TEST_F(SessionWire, OpenAgainstASilentBoardFails) {
  create_socket();
  board_->switches().silent = true;
  double took = 0;
  EXPECT_FALSE(open(&took));
  EXPECT_GE(took, 1450.0);
  EXPECT_LT(took, 10000.0);  // ended, not hanging (wide: the CPU may be busy)
  const auto n = board_->log().count(FrameKind::kOpenRequest);
  EXPECT_GE(n, 2u);
  EXPECT_LE(n, 3u);
  // The host gave up for good: nothing more arrives, and a close sends nothing.
  EXPECT_TRUE(board_quiet_for(1000ms));
  close();
  EXPECT_TRUE(board_quiet_for(200ms));
}

TEST_F(SessionWire, WrongRepliesAreIgnored) {
  create_socket();
  struct Case {
    const char* name;
    std::atomic<bool> board::Switches::*sw;
  };
  const Case cases[] = {
      {"p3 zero", &board::Switches::p3_zero},
      {"wrong source MAC", &board::Switches::wrong_src_mac},
      {"wrong destination MAC", &board::Switches::wrong_dst_mac},
      {"wrong p1", &board::Switches::wrong_p1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board_->log().clear();
    (board_->switches().*c.sw) = true;
    double took = 0;
    EXPECT_FALSE(open(&took));
    EXPECT_GE(took, 1450.0);
    // The board did answer every request; the host threw the answers away. (A
    // busy board may still be taking the host's two requests when the open ends.)
    ASSERT_TRUE(board_->log().wait_for(FrameKind::kOpenRequest, 2, 10s));
    const std::uint64_t requests = board_->log().count(FrameKind::kOpenRequest);
    EXPECT_GE(board_->log().answered(Answer::kOpenReply), requests);
    (board_->switches().*c.sw) = false;
    ASSERT_TRUE(board_quiet_for(200ms));

    // The failed open left the socket closed and reusable.
    board_->log().clear();
    ASSERT_TRUE(open());
    close();
    EXPECT_GE(board_->log().count(FrameKind::kOpenRequest), 1u);  // a second only when the reply was late
    ASSERT_TRUE(board_->log().wait_for(FrameKind::kCloseRequest, 1, 10s));
  }
}

TEST_F(SessionWire, CloseWithoutReplyCompletesAfterOneSecond) {
  create_socket();
  ASSERT_TRUE(open());
  board_->switches().no_close_reply = true;
  const double took = close();
  EXPECT_GE(took, 950.0);
  EXPECT_LT(took, 10000.0);  // ended, not hanging (wide: the CPU may be busy)
  ASSERT_TRUE(board_->log().wait_for(FrameKind::kCloseRequest, 2, 10s));
  EXPECT_TRUE(board_quiet_for(300ms));
  EXPECT_EQ(board_->log().count(FrameKind::kCloseRequest), 2u);
  const auto closes = entries_of(*board_, FrameKind::kCloseRequest);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].bytes, closes[1].bytes);
  // Closed for good: the socket opens again.
  board_->switches().no_close_reply = false;
  EXPECT_TRUE(open());
  close();
}

TEST_F(SessionWire, OpenOnAnOpenSocketSendsNothing) {
  create_socket();
  ASSERT_TRUE(open());
  ASSERT_TRUE(board_quiet_for(100ms));
  const auto before = board_->log().total();
  EXPECT_FALSE(open());
  EXPECT_TRUE(board_quiet_for(300ms));
  EXPECT_EQ(board_->log().total(), before);
  EXPECT_EQ(board_->sessions().size(), 1u);
  close();
  EXPECT_TRUE(board_->log().wait_for(FrameKind::kCloseRequest, 1, 10s));
}

// The board on its own, without the host's link: a hand-built open request from a
// capture in the host namespace gets a well-formed answer back on the same veth.
TEST_F(SessionWire, BoardAnswersARawOpenRequest) {
  const board::FrameAddress to_board{lab().board_mac(), lab().host_mac(), lab().host_ipv4(), lab().board_ipv4()};
  std::array<std::uint8_t, board::kMaxFrameLen> req{};
  ASSERT_EQ(board::build_control_frame(req, to_board,
                                       board::SessionHeader::control(0xC4, 0, 0, 7, board::kFlagOpenRequest)),
            board::kControlFrameLen);
  const std::vector<std::uint8_t> reply = lab().in_host([&] {
    platform::CaptureParams p;
    p.device = lab().host_if();
    p.filter = platform::ether_src_filter(lab().board_mac());
    std::string err;
    auto cap = platform::open_capture(p, &err);
    if (!cap) throw std::runtime_error("capture: " + err);
    if (!cap->inject(req.data(), board::kControlFrameLen)) throw std::runtime_error("inject failed");
    std::array<std::uint8_t, board::kMaxFrameLen> buf{};
    const auto deadline = Clock::now() + 2s;
    while (Clock::now() < deadline) {
      const int n = cap->next(buf.data(), buf.size());
      // Skip what the board namespace's own stack sends (ARP, ICMP).
      board::FrameView v;
      if (n > 0 && board::parse_frame(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), &v) ==
                       board::ParseError::kNone)
        return std::vector<std::uint8_t>(buf.begin(), buf.begin() + n);
      if (n < 0) throw std::runtime_error("capture error");
    }
    return std::vector<std::uint8_t>{};
  });
  ASSERT_EQ(reply.size(), board::kControlFrameLen);
  board::FrameView f;
  ASSERT_EQ(board::parse_frame(reply, &f), board::ParseError::kNone);
  EXPECT_EQ(f.dst_mac, lab().host_mac());
  EXPECT_EQ(f.src_mac, lab().board_mac());
  EXPECT_EQ(f.src_ip, lab().board_ipv4());
  EXPECT_EQ(f.dst_ip, lab().host_ipv4());
  EXPECT_EQ(f.ip_flags & 0x80, 0x80);
  EXPECT_EQ(f.session.frame_type & 0xC7, 4);
  EXPECT_EQ(f.session.printer_port, 7);
  EXPECT_NE(f.session.host_port, 0);
  EXPECT_EQ(f.session.control_flags() & 0x13, 0x12);
}

}  // namespace
}  // namespace palvor
