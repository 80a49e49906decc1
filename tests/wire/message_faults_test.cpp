// Message transfer over a lossy link: the board drops 5 % of the frames in each
// direction and duplicates 1 %. Swath commands are still acknowledged and
// counted once each; bulk blocks that lost a frame are reported incomplete and
// never as complete; command messages and replies either arrive exact or are
// missed within the receiver's time limit. The fault plan is seeded, so the
// board's choices repeat (the host's timing may still vary from run to run).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tests/wire/message_fixture.h"

namespace palvor::wire {
namespace {

using namespace std::chrono_literals;

board::FaultPlan lossy(std::uint64_t seed) {
  board::FaultPlan p;
  p.drop_in = p.drop_out = 0.05;
  p.duplicate_in = p.duplicate_out = 0.01;
  p.seed = seed;
  return p;
}

using FaultWire = MessageWire;

TEST_F(FaultWire, SwathsAndBlocksOverALossyLink) {
  const std::uint32_t sizes[] = {200, 3000, 4 * 1472, 20000, 65536, 1u << 20};
  constexpr int kSwaths = 60;
  board_->set_faults(lossy(2024));
  std::vector<Bytes> headers;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> lengths;
  const std::uint64_t bulk_before = board_->log().count(board::FrameKind::kBulkData);
  std::uint64_t bulk_frames = 0;
  for (int i = 0; i < kSwaths; ++i) {
    SCOPED_TRACE(i);
    const std::uint32_t n = sizes[static_cast<std::size_t>(i) % std::size(sizes)];
    bulk_frames += (n + 1471) / 1472;
    headers.push_back(swath_header(n, static_cast<std::uint32_t>(i + 1)));
    ASSERT_EQ(send_swath(headers.back()), 1);  // acknowledged, perhaps after resends
    const Bytes data = pattern(n, static_cast<std::uint32_t>(500 + i));
    ASSERT_EQ(send_swath_data(data), 1);
    hashes.push_back(board::block_hash(data));
    lengths.push_back(n);
  }
  // Every frame reached the board (dropped ones are counted too, and copies, so
  // a short settle follows for the last frames behind a copy).
  ASSERT_TRUE(board_->log().wait_for(board::FrameKind::kBulkData, bulk_before + bulk_frames, 30s));
  std::this_thread::sleep_for(200ms);
  board_->set_faults(board::FaultPlan{});
  board_->flush_blocks();

  // Each swath command once, in order, whatever the resends and copies.
  const auto swaths = messages_of(board::kTypeSwathCommand);
  ASSERT_EQ(swaths.size(), static_cast<std::size_t>(kSwaths));
  std::map<std::pair<int, int>, std::size_t> index_of;  // (tag, id) -> swath
  std::uint64_t copies = 0;
  for (std::size_t i = 0; i < swaths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(swaths[i].bytes, headers[i]);
    EXPECT_FALSE(swaths[i].statuses.empty());
    EXPECT_TRUE(index_of.emplace(std::make_pair(swaths[i].tag, swaths[i].id), i).second);
    copies += swaths[i].copies;
  }
  EXPECT_EQ(board_->message_counts().swath_commands, static_cast<std::uint64_t>(kSwaths));
  EXPECT_EQ(board_->message_counts().repeats, copies - kSwaths);

  // Blocks: one at most per swath; complete only when whole and exact.
  const auto blocks = board_->blocks();
  std::set<std::size_t> seen;
  int complete = 0, incomplete = 0, lost_a_frame = 0;
  for (const auto& b : blocks) {
    const auto it = index_of.find({b.tag, b.command_id});
    ASSERT_NE(it, index_of.end()) << "a block of no swath: tag " << int(b.tag);
    const std::size_t i = it->second;
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen.insert(i).second);
    EXPECT_EQ(b.size, lengths[i]);
    EXPECT_EQ(b.size_source, board::SizeSource::kSwathHeader);
    if (b.dropped_frames > 0) {
      ++lost_a_frame;
      EXPECT_FALSE(b.complete);
    }
    if (b.bytes < b.size) {
      EXPECT_FALSE(b.complete);
    }
    if (b.complete) {
      ++complete;
      EXPECT_EQ(b.bytes, lengths[i]);
      EXPECT_EQ(b.hash, hashes[i]);
    } else {
      ++incomplete;
      EXPECT_EQ(b.hash, 0u);
      EXPECT_LT(b.bytes, b.size);
    }
  }
  // Every swath's block was seen (a wholly lost small block still counts its dropped frame).
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSwaths));
  EXPECT_GT(complete, 0);
  EXPECT_GT(lost_a_frame, 0);
  EXPECT_EQ(incomplete, static_cast<int>(blocks.size()) - complete);
  const board::FaultCounts in = board_->faults_in();
  const board::FaultCounts out = board_->faults_out();
  EXPECT_GT(in.dropped, 0u);
  EXPECT_GT(in.duplicated, 0u);
  RecordProperty("complete_blocks", complete);
  RecordProperty("swath_copies", static_cast<int>(copies));
  RecordProperty("acks_dropped", static_cast<int>(out.dropped));
}

TEST_F(FaultWire, CommandsAndRepliesOverALossyLink) {
  board::Behaviour b;
  b.echo = true;
  board_->set_behaviour(b);
  board_->set_faults(lossy(99));
  constexpr int kCommands = 40;
  Bytes buf(8000);
  int answered = 0;
  std::vector<Bytes> sent;
  std::vector<bool> got_reply;
  for (int i = 0; i < kCommands; ++i) {
    SCOPED_TRACE(i);
    sent.push_back(pattern(i % 2 == 0 ? 30 : 4000, static_cast<std::uint32_t>(i)));
    ASSERT_EQ(send_cmd(sent.back()), 1);
    const std::uint32_t n = receive(buf, 300);
    // Either the exact reply or nothing: never a wrong or partial one.
    if (n != 0) {
      ASSERT_EQ(n, sent.back().size());
      EXPECT_TRUE(std::equal(sent.back().begin(), sent.back().end(), buf.begin()));
      ++answered;
    }
    got_reply.push_back(n != 0);
    ASSERT_TRUE(board_->wait_out_idle(1s));
  }
  board_->set_faults(board::FaultPlan{});
  // The board's records are the commands that arrived, in the order sent (the
  // commands differ from each other); a reply the host got belongs to one of them.
  const auto cmds = messages_of(board::kTypeCommand);
  std::size_t next = 0;
  for (int i = 0; i < kCommands; ++i) {
    const bool recorded = next < cmds.size() && cmds[next].bytes == as_carried(sent[static_cast<std::size_t>(i)]);
    if (got_reply[static_cast<std::size_t>(i)]) {
      EXPECT_TRUE(recorded) << "command " << i;
    }
    if (recorded) ++next;
  }
  EXPECT_EQ(next, cmds.size());  // the board recorded nothing the host did not send
  EXPECT_GT(answered, kCommands / 2);
  RecordProperty("answered", answered);
}

TEST_F(FaultWire, ReorderedAndDelayedFragmentsAreReassembled) {
  board::FaultPlan plan;
  plan.reorder_in = 0.3;
  plan.delay_in = 0.1;
  plan.delay = 15ms;
  plan.seed = 5;
  board_->set_faults(plan);
  std::vector<Bytes> sent;
  for (std::uint32_t i = 0; i < 5; ++i) {
    sent.push_back(pattern(10 * 1472 - 100 * i, 300 + i));
    ASSERT_EQ(send_cmd(sent.back()), 1);
  }
  ASSERT_TRUE(board_->wait_for_messages(5, 10s));
  board_->set_faults(board::FaultPlan{});
  EXPECT_GT(board_->faults_in().reordered, 0u);
  EXPECT_GT(board_->faults_in().delayed, 0u);
  // Reassembly follows the fragment index, whatever the order of arrival.
  std::vector<Bytes> got;
  for (const auto& m : messages_of(board::kTypeCommand)) got.push_back(m.bytes);
  ASSERT_EQ(got.size(), 5u);
  for (const Bytes& m : sent) {
    EXPECT_EQ(std::count(got.begin(), got.end(), as_carried(m)), 1);
  }
}

// A swath command that never gets through is given up by the host's own limit:
// 10 s after its first complete transmission, resent every 50 ms meanwhile.
TEST_F(FaultWire, ASwathCommandNeverAcknowledgedEndsAfterTenSeconds) {
  board::FaultPlan plan;
  plan.drop_out = 1.0;  // the board takes every copy; no acknowledgement gets back
  board_->set_faults(plan);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(send_swath(swath_header(0, 1)), 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 10000.0);
  EXPECT_LT(ms, 25000.0);  // ended by its limit, not hanging (wide: the CPU may be busy)
  board_->set_faults(board::FaultPlan{});
  const auto swaths = messages_of(board::kTypeSwathCommand);
  ASSERT_EQ(swaths.size(), 1u);  // counted once, whatever the number of copies
  EXPECT_GT(swaths[0].copies, 50u);
  EXPECT_EQ(swaths[0].statuses.size(), swaths[0].copies);
  EXPECT_EQ(board_->faults_out().dropped, swaths[0].copies);
  // The session is still usable: the next swath goes through.
  EXPECT_EQ(send_swath(swath_header(0, 2)), 1);
}

}  // namespace
}  // namespace palvor::wire
