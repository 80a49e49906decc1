// Command messages and replies across the wire: the host's senders and receiver
// against the board's reassembly and fragmented replies, the identity check, and
// losses that only the time limits can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "tests/wire/message_fixture.h"

namespace palvor::wire {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Makes the board answer each command with a reply whose length the command's
// first four bytes give (little-endian), filled with pattern(length, length).
board::ReplyHook reply_of_asked_length() {
  return [](const board::MessageRecord& m) -> std::optional<Bytes> {
    if (m.bytes.size() < 4) return std::nullopt;
    const std::uint32_t n = static_cast<std::uint32_t>(m.bytes[0]) | static_cast<std::uint32_t>(m.bytes[1]) << 8 |
                            static_cast<std::uint32_t>(m.bytes[2]) << 16 | static_cast<std::uint32_t>(m.bytes[3]) << 24;
    return pattern(n, n);
  };
}

Bytes asking_for(std::uint32_t reply_length) {
  Bytes m = pattern(40, reply_length);
  for (int i = 0; i < 4; ++i) m[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reply_length >> (8 * i));
  return m;
}

using CommandWire = MessageWire;

TEST_F(CommandWire, CommandsOfManySizesArriveWhole) {
  const std::uint32_t sizes[] = {1, 17, 18, 19, 100, 1471, 1472, 1473, 1476, 2944, 2945, 65537, 374000, 375360};
  std::uint32_t seed = 1;
  std::vector<Bytes> sent;
  for (std::uint32_t n : sizes) {
    SCOPED_TRACE(n);
    sent.push_back(pattern(n, seed++));
    ASSERT_EQ(send_cmd(sent.back()), 1);
  }
  ASSERT_TRUE(board_->wait_for_messages(std::size(sizes), 10s));
  const auto got = messages_of(board::kTypeCommand);
  ASSERT_EQ(got.size(), std::size(sizes));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(got[i].bytes, as_carried(sent[i]));
    EXPECT_EQ(got[i].fragments, (sizes[i] + 1471) / 1472);
    EXPECT_EQ(got[i].copies, 1u);
    EXPECT_NE(got[i].id, 0);
    EXPECT_GE(got[i].tag, 1);
    EXPECT_LE(got[i].tag, 254);
  }
  // Too long: refused before anything is sent.
  EXPECT_EQ(send_cmd(Bytes(375361, 1)), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(board_->log().count(board::FrameKind::kCommand), board_->log().total() - 1);  // only the open
  EXPECT_EQ(board_->message_counts().bad_fragments, 0u);
}

TEST_F(CommandWire, RepliesOfManySizesArriveWhole) {
  board::Behaviour b;
  b.reply_hook = reply_of_asked_length();
  board_->set_behaviour(b);
  const std::uint32_t sizes[] = {0, 1, 17, 18, 19, 1472, 1473, 1476, 3000, 100001, 375360};
  Bytes buf(375360 + 32);
  for (std::uint32_t n : sizes) {
    SCOPED_TRACE(n);
    ASSERT_EQ(send_cmd(asking_for(n)), 1);
    std::fill(buf.begin(), buf.end(), 0xEE);
    const std::uint32_t got = receive(buf, 40000);  // the longest takes about 16 s: a wide margin
    // The receiver counts the pad bytes of the last fragment as data.
    const Bytes want = n == 0 ? Bytes(18, 0) : as_carried(pattern(n, n));
    ASSERT_EQ(got, want.size()) << "frames the board failed to send: " << board_->log().send_errors.load();
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
    EXPECT_EQ(buf[got], 0xEE);
  }
  EXPECT_EQ(board_->message_counts().replies, std::size(sizes));
}

// The host keeps only the nine newest unread frames per reader: a reply sent all
// at once to a reader that is not yet reading loses its first fragments, and the
// receive ends empty at its time limit. (The board paces replies in bursts so that
// this never happens to a reader that keeps reading.)
TEST_F(CommandWire, AReplyFasterThanTheReaderLosesItsFirstFragments) {
  board::Behaviour b;
  b.reply_hook = reply_of_asked_length();
  b.reply_gap = 0us;
  b.reply_burst = 0;  // the whole reply at once
  board_->set_behaviour(b);
  constexpr std::uint32_t kLength = 40 * 1472;
  ASSERT_EQ(send_cmd(asking_for(kLength)), 1);
  ASSERT_TRUE(board_->wait_out_idle(5s));
  std::this_thread::sleep_for(100ms);  // the reader starts late
  Bytes buf(kLength + 32);
  EXPECT_EQ(receive(buf, 1000), 0u);
  EXPECT_EQ(board_->message_counts().replies, 1u);
}

TEST_F(CommandWire, AReplyLongerThanTheBufferReportsItsFullLength) {
  board::Behaviour b;
  b.reply_hook = reply_of_asked_length();
  board_->set_behaviour(b);
  const Bytes want = pattern(5000, 5000);  // fragments of 1472, 1472, 1472, 584
  Bytes buf(3000, 0xEE);
  ASSERT_EQ(send_cmd(asking_for(5000)), 1);
  ASSERT_EQ(receive(buf, 3000), 5000u);
  // Only fragment 0 fits whole; fragment 1 would end at 2944 and fits too.
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 2944, buf.begin()));
  EXPECT_EQ(buf[2944], 0xEE);
}

TEST_F(CommandWire, EchoAnswersEachCommandWithItsOwnBytes) {
  board::Behaviour b;
  b.echo = true;
  board_->set_behaviour(b);
  Bytes buf(8000);
  for (std::uint32_t n : {20u, 4000u}) {
    const Bytes m = pattern(n, 7);
    ASSERT_EQ(send_cmd(m), 1);
    ASSERT_EQ(receive(buf, 3000), n);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin()));
  }
}

TEST_F(CommandWire, CheckIdAgainstTheBoard) {
  board::Behaviour b;
  b.identity = 0xA55A;
  board_->set_behaviour(b);
  EXPECT_EQ(check_id(0xA55A), 1);
  EXPECT_EQ(check_id(0x5AA5), 0);
  EXPECT_EQ(check_id(0xA500), 0);
  const auto got = messages_of(board::kTypeCommand);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& m : got) {
    EXPECT_TRUE(m.identity);
    ASSERT_EQ(m.bytes.size(), 64u);
    const Bytes head = {0x07, 0x00, 0x07, 0x00, 0xED, 0xAB, 0x09};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), m.bytes.begin()));
    EXPECT_TRUE(std::all_of(m.bytes.begin() + 7, m.bytes.end(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(m.reply_length, board::kDefaultIdentityReplyLength);
  }
}

TEST_F(CommandWire, CheckIdFailsOnATooShortReply) {
  // The identity word is there, but the reply has fewer than 28 bytes. The
  // board pads an odd reply by one byte, and the receiver counts pad bytes: a
  // reply of 27 bytes reaches the host as 28.
  const struct {
    std::uint32_t length;
    int result;
  } cases[] = {{18, 0}, {20, 0}, {26, 0}, {27, 1}, {28, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    board::Behaviour b;
    b.identity = 0x1234;
    b.identity_reply_length = c.length;
    board_->set_behaviour(b);
    EXPECT_EQ(check_id(0x1234), c.result);
  }
}

// No acknowledgement exists for command messages: a lost command or a lost reply
// shows only as the receiver's time-out, and the session stays usable.
TEST_F(CommandWire, LostCommandOrReplyEndsInTheTimeLimit) {
  board::Behaviour b;
  b.echo = true;
  board_->set_behaviour(b);
  Bytes buf(2000);
  struct Case {
    const char* name;
    double drop_in, drop_out;
    bool board_has_it;
  };
  const Case cases[] = {{"command lost", 1.0, 0.0, false}, {"reply lost", 0.0, 1.0, true}};
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::FaultPlan plan;
    plan.drop_in = c.drop_in;
    plan.drop_out = c.drop_out;
    board_->set_faults(plan);
    const auto before = board_->message_counts().commands;
    const Bytes m = pattern(600, seed++);
    EXPECT_EQ(send_cmd(m), 1);  // nothing tells the sender
    const auto t0 = Clock::now();
    EXPECT_EQ(receive(buf, 400), 0u);
    EXPECT_GE(ms_since(t0), 390.0);
    EXPECT_LT(ms_since(t0), 10000.0);  // ended by its limit, not hanging (wide: the CPU may be busy)
    EXPECT_EQ(board_->message_counts().commands - before, c.board_has_it ? 1u : 0u);
    board_->set_faults(board::FaultPlan{});
    // The next exchange works.
    const Bytes m2 = pattern(30, seed++);
    ASSERT_EQ(send_cmd(m2), 1);
    ASSERT_EQ(receive(buf, 2000), 30u);
    EXPECT_TRUE(std::equal(m2.begin(), m2.end(), buf.begin()));
  }
  // The identity check gives up after its own limit of 3 s.
  board::FaultPlan plan;
  plan.drop_out = 1.0;
  board_->set_faults(plan);
  const auto t0 = Clock::now();
  EXPECT_EQ(check_id(board::kDefaultIdentity), 0);
  EXPECT_GE(ms_since(t0), 2900.0);
  EXPECT_LT(ms_since(t0), 15000.0);
}

}  // namespace
}  // namespace palvor::wire
