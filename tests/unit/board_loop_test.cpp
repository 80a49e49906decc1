// The Board's receive loop over a fake capture: frames in, replies out through
// the same handle, the log, switches flipped while it runs, and a prompt stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/board.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr Mac kHostMac = 0x0100'0000'0002ull;
constexpr Mac kBoardMac = 0x0200'0000'0002ull;
constexpr Ipv4 kHostIp = 0xC0A801BC;

// Shared by the test and the fake capture on the board's thread; every field is read or written
// under mu.
struct Wire {
  std::mutex mu;
  std::deque<Bytes> in;
  std::vector<Bytes> out;
  // Filled in step with out, so out_times[i] is the moment out[i] was injected.
  std::vector<std::chrono::steady_clock::time_point> out_times;
  bool fail_reads = false;

  void push(Bytes f) {
    std::lock_guard<std::mutex> l(mu);
    in.push_back(std::move(f));
  }
  // Returns a copy, so the test can look at it while the loop keeps appending.
  std::vector<Bytes> sent() {
    std::lock_guard<std::mutex> l(mu);
    return out;
  }
};

class FakeCapture final : public platform::Capture {
public:
  explicit FakeCapture(std::shared_ptr<Wire> w) : w_(std::move(w)) {}
  // Returns -1 when reads are set to fail. Otherwise it copies the oldest queued frame, cut to cap
  // bytes. With nothing queued, it releases the lock, sleeps 1 ms and returns 0, so the loop keeps
  // polling and can notice a stop.
  int next(std::uint8_t* buf, std::size_t cap) override {
    {
      std::lock_guard<std::mutex> l(w_->mu);
      if (w_->fail_reads) return -1;
      if (!w_->in.empty()) {
        Bytes f = std::move(w_->in.front());
        w_->in.pop_front();
        const std::size_t n = std::min(cap, f.size());
        std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), buf);
        return static_cast<int>(n);
      }
    }
    std::this_thread::sleep_for(1ms);
    return 0;
  }
  // Records each sent frame with its send time and always reports success.
  bool inject(const std::uint8_t* frame, std::size_t len) override {
    std::lock_guard<std::mutex> l(w_->mu);
    w_->out.emplace_back(frame, frame + len);
    w_->out_times.push_back(std::chrono::steady_clock::now());
    return true;
  }

private:
  std::shared_ptr<Wire> w_;
};

// Builds a control frame from the host to dst, which defaults to the board's MAC. p1, p2, p3 and
// p7 go into the session header.
Bytes control(std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p7, Mac dst = kBoardMac) {
  Bytes f(kControlFrameLen);
  build_control_frame(f, FrameAddress{dst, kHostMac, kHostIp, kDefaultBoardIp},
                      SessionHeader::control(kTypeControl, p1, p2, p3, p7));
  return f;
}
Bytes open_req(std::uint8_t host_port = 5) { return control(0, 0, host_port, kFlagOpenRequest); }
// p1 carries the board's port of the session to close, and p2 carries the close tag.
Bytes close_req(std::uint8_t printer_port, std::uint8_t host_port = 5) {
  return control(printer_port, kCloseTag, host_port, kFlagCloseRequest);
}

// Polls pred every 1 ms. Returns false once more than limit has passed without pred holding.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct BoardLoop : ::testing::Test {
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::unique_ptr<Board> board;

  // The capture shares this fixture's wire, so frames pushed by the test reach the loop.
  void start(std::size_t log_capacity = FrameLog::kDefaultCapacity) {
    BoardConfig c;
    c.ifname = "fake";
    c.mac = kBoardMac;
    c.log_capacity = log_capacity;
    board = std::make_unique<Board>(c);
    std::string err;
    ASSERT_TRUE(board->start(std::make_unique<FakeCapture>(wire), &err)) << err;
  }
};

TEST_F(BoardLoop, AnswersOpenAndCloseAndLogsEveryFrame) {
  start();
  wire->push(open_req());
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 1; }));
  const Bytes reply = wire->sent()[0];
  ASSERT_EQ(reply.size(), kControlFrameLen);
  FrameView f;
  ASSERT_EQ(parse_frame(reply, &f), ParseError::kNone);
  EXPECT_EQ(f.dst_mac, kHostMac);
  // The open reply carries the host's port 5 in p1 and puts the board's own port in p3.
  EXPECT_EQ(f.session.printer_port, 5);
  const std::uint8_t port = f.session.host_port;
  EXPECT_NE(port, 0);
  ASSERT_EQ(board->sessions().size(), 1u);

  // Addressed to another MAC, this frame is only counted as foreign: it is neither logged nor
  // answered.
  wire->push(control(0, 0, 5, kFlagOpenRequest, 0x0300'0000'0002ull));  // someone else's frame
  wire->push(close_req(port));
  ASSERT_TRUE(board->log().wait_for(FrameKind::kCloseRequest, 1, 2s));
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 2; }));
  // Byte 41 is p7 of the close reply (session header at 34). Only the masked flag bits are
  // compared.
  EXPECT_EQ(wire->sent()[1][41] & 0x13, 0x11);
  EXPECT_TRUE(board->sessions().empty());

  const auto entries = board->log().snapshot();
  // Two entries, because the foreign frame is not logged.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].seq, 0u);
  EXPECT_EQ(entries[0].bytes, open_req());
  EXPECT_EQ(entries[0].length, kControlFrameLen);
  EXPECT_EQ(entries[0].reply, reply);
  EXPECT_EQ(entries[1].outcome.kind, FrameKind::kCloseRequest);
  EXPECT_LE(entries[0].time, entries[1].time);
  EXPECT_EQ(board->log().foreign.load(), 1u);
  EXPECT_EQ(board->log().answered(Answer::kOpenReply), 1u);
  EXPECT_EQ(board->log().answered(Answer::kCloseReply), 1u);
  EXPECT_TRUE(board->stop());
  EXPECT_FALSE(board->running());
}

TEST_F(BoardLoop, IgnoreFirstOpenIsUsedUpAndSwitchesActAtOnce) {
  start();
  // The switch is set while the loop runs and takes effect on the next frame.
  board->switches().ignore_first_open = true;
  wire->push(open_req());
  wire->push(open_req());
  ASSERT_TRUE(board->log().wait_for(FrameKind::kOpenRequest, 2, 2s));
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 1; }));
  // The first open used the switch up: it was logged with a note and got no reply, while the
  // second open was answered.
  EXPECT_FALSE(board->switches().ignore_first_open.load());
  const auto entries = board->log().snapshot();
  EXPECT_EQ(entries[0].outcome.note, Note::kIgnoredFirstOpen);
  EXPECT_EQ(entries[1].outcome.answer, Answer::kOpenReply);

  board->switches().silent = true;
  wire->push(open_req(6));
  // While silent, the third open is still logged, but the sent count stays at 1.
  ASSERT_TRUE(board->log().wait_for(FrameKind::kOpenRequest, 3, 2s));
  board->switches().silent = false;
  board->switches().wrong_p1 = true;
  wire->push(open_req(7));
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 2; }));
  // Byte 35 is the reply's p1; with wrong_p1 set it is 8, not the host's port 7.
  EXPECT_EQ(wire->sent()[1][35], 8);  // p1 one off the host port 7
}

TEST_F(BoardLoop, LogKeepsTheNewestEntriesButCountsAll) {
  start(3);
  // A p7 of 0 is no open or close, so each frame is logged as kOther and never answered.
  for (int i = 0; i < 5; ++i) wire->push(control(0x21, 1, 5, 0x00));  // not handled: no reply
  ASSERT_TRUE(board->log().wait_for(FrameKind::kOther, 5, 2s));
  const auto entries = board->log().snapshot();
  ASSERT_EQ(entries.size(), 3u);
  // Capacity 3 with 5 frames: seq 0 and 1 are evicted, and seq 2 to 4 remain.
  EXPECT_EQ(entries.front().seq, 2u);
  EXPECT_EQ(entries.back().seq, 4u);
  EXPECT_EQ(board->log().total(), 5u);
  EXPECT_EQ(board->log().evicted(), 2u);
  EXPECT_TRUE(wire->sent().empty());
}

TEST_F(BoardLoop, CaptureErrorsAreCountedAndStopStaysPrompt) {
  start();
  {
    std::lock_guard<std::mutex> l(wire->mu);
    wire->fail_reads = true;
  }
  // At least two errors show that the loop keeps reading after a failed read instead of ending.
  ASSERT_TRUE(wait_until([&] { return board->log().capture_errors.load() >= 2; }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(board->stop());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kJoinLimit);
  // A second start on the same board is refused only while a loop runs.
  std::string err;
  // After stop, the same board can start again; the second call fails because that loop is now
  // running.
  EXPECT_TRUE(board->start(std::make_unique<FakeCapture>(wire), &err)) << err;
  EXPECT_FALSE(board->start(std::make_unique<FakeCapture>(wire), &err));
}

TEST(BoardStart, RefusesWithoutCaptureOrMac) {
  // A default config sets no board MAC. The null capture is refused first; the err text is checked
  // on the second call.
  Board b(BoardConfig{});
  std::string err;
  EXPECT_FALSE(b.start(nullptr, &err));
  EXPECT_FALSE(b.start(std::make_unique<FakeCapture>(std::make_shared<Wire>()), &err));
  EXPECT_EQ(err, "no board MAC");
  EXPECT_FALSE(b.running());
}

// Faults set while the loop runs act on the next frame, in either direction.
TEST_F(BoardLoop, FaultPlanActsOnFramesBothWays) {
  start();
  FaultPlan drop;
  // A rate of 1.0 drops every incoming frame. The open is still logged with a note but opens no
  // session.
  drop.drop_in = 1.0;
  board->set_faults(drop);
  wire->push(open_req(5));
  ASSERT_TRUE(board->log().wait_for(FrameKind::kOpenRequest, 1, 2s));
  EXPECT_EQ(board->log().snapshot().at(0).outcome.note, Note::kDroppedByFault);
  EXPECT_TRUE(board->sessions().empty());
  EXPECT_EQ(board->faults_in().dropped, 1u);

  FaultPlan twice;
  twice.duplicate_out = 1.0;
  board->set_faults(twice);
  wire->push(open_req(6));
  // The first open was dropped, so both sent frames are the one duplicated reply to port 6.
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 2; }));
  EXPECT_EQ(wire->sent()[0], wire->sent()[1]);

  FaultPlan late;
  late.delay_out = 1.0;
  late.delay = 60ms;
  board->set_faults(late);
  const auto t0 = std::chrono::steady_clock::now();
  wire->push(open_req(7));
  // While delayed, the reply sits in the outgoing queue, so pending_out is seen at 1 before it
  // reaches the wire.
  ASSERT_TRUE(wait_until([&] { return board->pending_out() == 1; }));
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 3; }));
  {
    std::lock_guard<std::mutex> l(wire->mu);
    EXPECT_GE(wire->out_times[2] - t0, 60ms);
  }
  EXPECT_TRUE(board->wait_out_idle(1s));
  EXPECT_EQ(board->faults_out().delayed, 1u);
  // Sessions for ports 6 and 7; the dropped open for port 5 made none.
  EXPECT_EQ(board->sessions().size(), 2u);
}

// Reply fragments leave one at a time, at least the reply gap apart.
TEST_F(BoardLoop, ReplyFragmentsArePaced) {
  start();
  Behaviour b;
  b.echo = true;
  b.reply_gap = 8ms;
  board->set_behaviour(b);
  wire->push(open_req(5));
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 1; }));
  // Byte 37 is p3 of the open reply, the board's port, which the fragments below must carry as
  // their printer port.
  const std::uint8_t port = wire->sent()[0][37];
  Bytes m(3000);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i);
  for (std::uint8_t i = 0; i < 3; ++i) {
    Bytes f(kMaxFrameLen);
    const bool last = i == 2;
    // 3000 bytes as 1472 + 1472 + 56; i * 1472 gives offsets 0 and 1472 for the first two.
    const std::span<const std::uint8_t> d(m.data() + i * 1472u, last ? 56u : 1472u);
    // Header fields in order: type, printer port, tag 9, host port 5, fragment index i, count 3,
    // message id 77.
    f.resize(build_fragment(f, FrameAddress{kBoardMac, kHostMac, kHostIp, kDefaultBoardIp},
                            SessionHeader{kTypeCommand, port, 9, 5, i, 3, 77}, d, last));
    wire->push(f);
  }
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 4; }));
  EXPECT_TRUE(board->wait_out_idle(1s));
  std::lock_guard<std::mutex> l(wire->mu);
  Bytes joined;
  for (std::size_t i = 1; i < 4; ++i) {
    // Byte 38 is the fragment index. The payload starts at 42, after the 34 bytes of Ethernet and
    // IPv4 and the 8-byte session header.
    EXPECT_EQ(wire->out[i][38], i - 1);  // in order
    joined.insert(joined.end(), wire->out[i].begin() + 42, wire->out[i].end());
    // The gap is checked only between echo fragments; out[0] is the open reply.
    if (i > 1) {
      EXPECT_GE(wire->out_times[i] - wire->out_times[i - 1], 8ms);
    }
  }
  EXPECT_EQ(joined, m);
}

// A long reply leaves in bursts of the burst size, each a pause after the last.
TEST_F(BoardLoop, LongRepliesLeaveInBurstsWithPauses) {
  start();
  Behaviour b;
  b.echo = true;
  b.reply_gap = 0us;
  b.reply_burst = 8;
  b.reply_burst_pause = 30ms;
  board->set_behaviour(b);
  wire->push(open_req(5));
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 1; }));
  const std::uint8_t port = wire->sent()[0][37];
  constexpr std::uint8_t kCount = 20;
  // 20 full fragments of 1472 bytes, so the echo comes back as 20 fragments in out[1] to out[20].
  Bytes m(std::size_t{kCount} * 1472);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7);
  for (std::uint8_t i = 0; i < kCount; ++i) {
    Bytes f(kMaxFrameLen);
    const std::span<const std::uint8_t> d(m.data() + i * 1472u, 1472u);
    f.resize(build_fragment(f, FrameAddress{kBoardMac, kHostMac, kHostIp, kDefaultBoardIp},
                            SessionHeader{kTypeCommand, port, 9, 5, i, kCount, 78}, d, i + 1 == kCount));
    wire->push(f);
  }
  ASSERT_TRUE(wait_until([&] { return wire->sent().size() == 1u + kCount; }));
  EXPECT_TRUE(board->wait_out_idle(1s));
  std::lock_guard<std::mutex> l(wire->mu);
  for (std::size_t k = 2; k <= kCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(wire->out[k][38], k - 1);  // in order
    // out[k] holds fragment k-1. With bursts of 8, fragments 8 and 16 (k = 9 and 17) start a new
    // burst and must trail the previous one by the pause.
    if ((k - 1) % 8 == 0) {
      EXPECT_GE(wire->out_times[k] - wire->out_times[k - 1], 30ms);  // a new burst
    }
  }
}

}  // namespace
}  // namespace palvor::board
