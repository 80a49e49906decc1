// Swath commands and bulk data across the wire: acknowledgements with scripted
// statuses, resends counted once, and blocks placed, checked and hashed by the
// board.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "tests/wire/message_fixture.h"

namespace palvor::wire {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using board::BlockEnd;
using board::SizeSource;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

using SwathWire = MessageWire;

// Each swath command goes out only when the host's 50 ms resend rule first
// fires, so this test takes at least 10 s.
TEST_F(SwathWire, TwoHundredSwathsOfOneMebibyteArriveExactOnce) {
  constexpr int kSwaths = 200;
  constexpr std::uint32_t kBlock = 1u << 20;
  board_->set_kept_blocks(1);
  std::vector<Bytes> headers;
  std::vector<std::uint64_t> hashes;
  Bytes last;
  for (int i = 0; i < kSwaths; ++i) {
    SCOPED_TRACE(i);
    headers.push_back(swath_header(kBlock, static_cast<std::uint32_t>(i + 1)));
    ASSERT_EQ(send_swath(headers.back()), 1);
    Bytes data = pattern(kBlock, static_cast<std::uint32_t>(1000 + i));
    ASSERT_EQ(send_swath_data(data), 1);
    hashes.push_back(board::block_hash(data));
    if (i + 1 == kSwaths) last = std::move(data);
  }
  ASSERT_TRUE(board_->wait_for_blocks(kSwaths, 10s)) << board_->blocks_closed();

  const auto swaths = messages_of(board::kTypeSwathCommand);
  ASSERT_EQ(swaths.size(), static_cast<std::size_t>(kSwaths));
  std::set<std::pair<int, int>> tag_ids;
  for (int i = 0; i < kSwaths; ++i) {
    SCOPED_TRACE(i);
    const auto& m = swaths[static_cast<std::size_t>(i)];
    EXPECT_EQ(m.bytes, headers[static_cast<std::size_t>(i)]);
    EXPECT_EQ(m.fragments, 1);
    EXPECT_GE(m.copies, 1u);                 // a resend is counted on the record, not as a swath
    EXPECT_EQ(m.statuses.size(), m.copies);  // every copy acknowledged
    tag_ids.insert({m.tag, m.id});
  }
  EXPECT_EQ(tag_ids.size(), static_cast<std::size_t>(kSwaths));

  const auto blocks = board_->blocks();
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kSwaths));
  for (int i = 0; i < kSwaths; ++i) {
    SCOPED_TRACE(i);
    const auto& b = blocks[static_cast<std::size_t>(i)];
    const auto& m = swaths[static_cast<std::size_t>(i)];
    EXPECT_TRUE(b.complete);
    EXPECT_EQ(b.end, BlockEnd::kComplete);
    EXPECT_EQ(b.size_source, SizeSource::kSwathHeader);  // taken from the header's DataSize
    EXPECT_EQ(b.size, kBlock);
    EXPECT_EQ(b.bytes, kBlock);
    EXPECT_EQ(b.frames, (kBlock + 1471) / 1472);
    EXPECT_EQ(b.duplicate_frames, 0u);
    EXPECT_EQ(b.tag, m.tag);
    EXPECT_EQ(b.command_id, m.id);
    EXPECT_EQ(b.hash, hashes[static_cast<std::size_t>(i)]);
  }
  const auto kept = board_->block_data(blocks.back().seq);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(*kept == last);
  EXPECT_EQ(board_->message_counts().swath_commands, static_cast<std::uint64_t>(kSwaths));
}

TEST_F(SwathWire, ScriptedAcknowledgementStatuses) {
  const struct {
    std::vector<std::uint8_t> script;
    int result;
    double min_ms;
  } cases[] = {
      {{0}, 1, 0},
      {{2}, -1, 0},
      {{3}, -2, 0},
      {{1, 0}, 1, 480},      // busy: the host waits 500 ms and sends again
      {{1, 1, 3}, -2, 980},
  };
  std::uint32_t serial = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.script));
    board_->set_ack_script(c.script);
    const Bytes h = swath_header(0, serial++);
    const auto t0 = Clock::now();
    EXPECT_EQ(send_swath(h), c.result);
    EXPECT_GE(ms_since(t0), c.min_ms);
    const auto swaths = messages_of(board::kTypeSwathCommand);
    ASSERT_FALSE(swaths.empty());
    EXPECT_EQ(swaths.back().bytes, h);
    // One record, acknowledged once per copy. A host held up for more than 50 ms
    // before an acknowledgement arrives sends the command again; that copy
    // crossed the acknowledgement and gets the same status: the statuses are the
    // script's, in order, some repeated.
    const auto& st = swaths.back().statuses;
    EXPECT_EQ(swaths.back().copies, st.size());
    const auto runs = [](std::vector<std::uint8_t> v) {
      v.erase(std::unique(v.begin(), v.end()), v.end());
      return v;
    };
    EXPECT_EQ(runs(st), runs(c.script));
  }
  EXPECT_EQ(board_->message_counts().swath_commands, std::size(cases));
}

TEST_F(SwathWire, LateAcknowledgementsMakeResendsThatCountOnce) {
  // Every acknowledgement leaves 120 ms late: the host sends the command again
  // every 50 ms until the first one arrives.
  board::FaultPlan plan;
  plan.delay_out = 1.0;
  plan.delay = 120ms;
  board_->set_faults(plan);
  const Bytes h = swath_header(0, 77);
  EXPECT_EQ(send_swath(h), 1);
  board_->set_faults(board::FaultPlan{});
  ASSERT_TRUE(board_->wait_out_idle(1s));
  const auto swaths = messages_of(board::kTypeSwathCommand);
  ASSERT_EQ(swaths.size(), 1u);
  EXPECT_GE(swaths[0].copies, 2u);  // (how many more depends on how busy the CPU is)
  EXPECT_EQ(swaths[0].statuses.size(), swaths[0].copies);
  EXPECT_EQ(board_->message_counts().repeats, swaths[0].copies - 1);
  EXPECT_EQ(board_->log().count(board::FrameKind::kSwathCommand), swaths[0].copies);
  EXPECT_EQ(board_->faults_out().delayed, swaths[0].copies);
  // The next swath goes through at once with a fresh tag.
  EXPECT_EQ(send_swath(swath_header(0, 78)), 1);
  EXPECT_EQ(messages_of(board::kTypeSwathCommand).size(), 2u);
}

TEST_F(SwathWire, ALargeSwathCommandIsReassembledAcrossResends) {
  // 40 fragments; the board loses a third of them on the first copies, so the
  // message becomes whole only from the resends (same tag and id).
  board::FaultPlan plan;
  plan.drop_in = 0.3;
  plan.seed = 7;
  board_->set_faults(plan);
  const Bytes big = pattern(40 * 1472, 9);
  EXPECT_EQ(send_swath(big), 1);
  board_->set_faults(board::FaultPlan{});
  const auto swaths = messages_of(board::kTypeSwathCommand);
  ASSERT_EQ(swaths.size(), 1u);
  EXPECT_EQ(swaths[0].bytes, big);
  EXPECT_GE(board_->log().count(board::FrameKind::kSwathCommand) + board_->faults_in().dropped, 80u);
}

TEST_F(SwathWire, BlocksSizedByTheTestOrByTheirLastFragment) {
  // Bulk data after a command message carries that command's tag.
  ASSERT_EQ(send_cmd(pattern(100, 1)), 1);
  const auto send_data = [&](const Bytes& d) {
    return lab().in_host([&] { return PSocketSendData(socket_, d.data(), static_cast<std::uint32_t>(d.size())); });
  };
  // Three blocks back to back on one tag, each 5,000 bytes by the test's word.
  board_->set_block_size(5000);
  std::vector<Bytes> sent;
  for (std::uint32_t i = 0; i < 3; ++i) {
    sent.push_back(pattern(5000, 50 + i));
    ASSERT_EQ(send_data(sent.back()), 1);
  }
  ASSERT_TRUE(board_->wait_for_blocks(3, 10s));
  // No size from anyone: the short last fragment ends the block; an odd length
  // arrives with its pad byte.
  board_->set_block_size(std::nullopt);
  ASSERT_EQ(send_cmd(pattern(100, 2)), 1);
  sent.push_back(pattern(3001, 60));
  ASSERT_EQ(send_data(sent.back()), 1);
  ASSERT_TRUE(board_->wait_for_blocks(4, 10s));
  // A whole number of full fragments cannot be told from a block cut short.
  ASSERT_EQ(send_cmd(pattern(100, 3)), 1);
  const std::uint64_t bulk_before = board_->log().count(board::FrameKind::kBulkData);
  ASSERT_EQ(send_data(pattern(2 * 1472, 61)), 1);
  ASSERT_TRUE(board_->log().wait_for(board::FrameKind::kBulkData, bulk_before + 2, 10s));
  board_->flush_blocks();

  const auto blocks = board_->blocks();
  ASSERT_EQ(blocks.size(), 5u);
  const auto cmds = messages_of(board::kTypeCommand);
  ASSERT_EQ(cmds.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(blocks[static_cast<std::size_t>(i)].complete);
    EXPECT_EQ(blocks[static_cast<std::size_t>(i)].size_source, SizeSource::kTest);
    EXPECT_EQ(blocks[static_cast<std::size_t>(i)].tag, cmds[0].tag);
    EXPECT_EQ(blocks[static_cast<std::size_t>(i)].hash, board::block_hash(sent[static_cast<std::size_t>(i)]));
  }
  EXPECT_TRUE(blocks[3].complete);
  EXPECT_EQ(blocks[3].size_source, SizeSource::kLastFragment);
  EXPECT_EQ(blocks[3].size, 3002u);
  EXPECT_EQ(blocks[3].tag, cmds[1].tag);
  EXPECT_EQ(blocks[3].hash, board::block_hash(as_carried(sent[3])));
  EXPECT_FALSE(blocks[4].complete);
  EXPECT_EQ(blocks[4].bytes, 2u * 1472);
  EXPECT_EQ(blocks[4].end, BlockEnd::kFlush);
}

TEST_F(SwathWire, ASwathWithoutDataAndABlockThatLostAFrame) {
  // DataSize 0: the host sends one fragment of pad bytes; the block is whole.
  ASSERT_EQ(send_swath(swath_header(0, 1)), 1);
  ASSERT_EQ(send_swath_data(Bytes{}), 1);
  ASSERT_TRUE(board_->wait_for_blocks(1, 10s));
  // A block whose every frame but one arrives is reported with what it got.
  ASSERT_EQ(send_swath(swath_header(20 * 1472, 2)), 1);
  board::FaultPlan plan;
  plan.drop_in = 0.1;
  plan.seed = 3;
  const std::uint64_t bulk_before = board_->log().count(board::FrameKind::kBulkData);
  board_->set_faults(plan);
  ASSERT_EQ(send_swath_data(pattern(20 * 1472, 5)), 1);
  // Every frame reached the board (dropped ones are counted too).
  ASSERT_TRUE(board_->log().wait_for(board::FrameKind::kBulkData, bulk_before + 20, 10s));
  board_->set_faults(board::FaultPlan{});
  board_->flush_blocks();
  const auto blocks = board_->blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].complete);
  EXPECT_EQ(blocks[0].size, 0u);
  EXPECT_EQ(blocks[0].hash, board::block_hash(Bytes{}));
  const auto& b = blocks[1];
  ASSERT_GT(b.dropped_frames, 0u);
  EXPECT_FALSE(b.complete);
  EXPECT_EQ(b.hash, 0u);
  EXPECT_EQ(b.bytes + b.dropped_frames * 1472, 20u * 1472);
  EXPECT_EQ(b.frames + b.dropped_frames, 20u);
}

}  // namespace
}  // namespace palvor::wire
