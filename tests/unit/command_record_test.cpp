// The record around the builder: the job id, the pending rule (also under
// concurrent builders), stale bytes, the bytes on the wire, the queue reset,
// and the option lists with their reply truth table and length clamps.
#include "command_test_util.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace command_test;

TEST(CommandJobId, Folding) {
  const struct {
    BrokenDownTime t;
    std::uint16_t id;
  } cases[] = {
      {{2024, 5, 17, 10, 20, 30}, 0x2121},
      {{2024, 12, 31, 23, 59, 59}, 0x07E8 + 0x0C1F + 0x0017 + 0x3B3B},
      // 0xFFFF + 0xFFFF + 0 + 2 = 0x20000: the carries fold back to 2.
      {{0xFFFF, 0xFF, 0xFF, 0, 0, 2}, 2},
      // 0xFFFF + 0x0001 = 0x10000 folds to 1.
      {{0xFFFF, 0, 1, 0, 0, 0}, 1},
      // A sum of 0 becomes 1: the id is never 0.
      {{0, 0, 0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hr_ComputeJobId(c.t), c.id) << c.t.year << "-" << c.t.month << "-" << c.t.day;
}

TEST(CommandJobId, SystemClockGivesNonZeroId) {
  using namespace palvor::link;
  ResetNetCommand();
  SetCommandClock(nullptr);
  ClearNetLinkWords(*pLink);
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_JOB_CREATE), 1);
  EXPECT_NE(pLink->JobId.load(), 0);
  ResetNetCommand();
}

class CommandRecord : public CommandFixture {};

TEST_F(CommandRecord, PendingRecordIsNotOverwritten) {
  ASSERT_EQ(Build(NET_CMD_GET_PARA), 1);
  const auto before = gNetCommand.Bytes;
  EXPECT_EQ(Hr_GetPendingCommand(), &gNetCommand);
  EXPECT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_GET_WAVEINFO), 0);
  EXPECT_EQ(gNetCommand.Bytes, before);
  EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_PENDING);
  for (std::uint32_t finished : {NET_COMMAND_DONE, NET_COMMAND_END_ERROR, NET_COMMAND_IDLE}) {
    gNetCommand.CmdState = finished;
    EXPECT_EQ(Hr_GetPendingCommand(), nullptr);
    EXPECT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_GET_WAVEINFO), 1) << finished;
  }
}

// A short command after a long one carries none of the long one's bytes.
TEST_F(CommandRecord, NoStaleBytes) {
  gUpdateKind = 0;
  ASSERT_EQ(Build(NET_CMD_UPDATE_PARA), 1);
  Done();
  ASSERT_EQ(Build(NET_CMD_GET_PARA), 1);
  ExpectRecord(Rec{}.u8(0, 3).u16(4, 0xB9ED).u8(30, 'e'));
}

TEST_F(CommandRecord, BytesOnTheWire) {
  ASSERT_EQ(Build(NET_CMD_PRINT_END), 1);
  std::array<std::uint8_t, kNetCommandSize> wire{};
  Hr_EncodeNetCommand(wire);
  EXPECT_EQ(wire[0], 18);
  EXPECT_EQ(wire[1], 0x47);
  EXPECT_EQ(wire[30], 'e');
  EXPECT_EQ(wire[1404], 1);
  EXPECT_EQ(wire[1405], 0);
  EXPECT_EQ(wire[1406], 0);
  EXPECT_EQ(wire[1407], 0);
  // The marker stays in the record, as after every sending.
  EXPECT_EQ(gNetCommand.Bytes[1], 0x47);
  Done();
  ASSERT_EQ(Build(NET_CMD_GET_PARA), 1);
  EXPECT_EQ(gNetCommand.Bytes[1], 0x47);
}

TEST_F(CommandRecord, ResetQueueAndCommand) {
  gSwathQueue.Head = 2;
  gSwathQueue.Tail = 1;
  gSwathQueue.SendEnable = 1;
  ASSERT_EQ(Build(NET_CMD_PRINT_END), 1);
  Hr_ResetQueueAndCommand();
  EXPECT_EQ(gSwathQueue.Head.load(), 0);
  EXPECT_EQ(gSwathQueue.Tail.load(), 0);
  EXPECT_EQ(gSwathQueue.SendEnable.load(), 0);
  EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_IDLE);
  EXPECT_EQ(gNetCommand.Bytes[4], 23);
  EXPECT_EQ(gNetCommand.Bytes[5], 0);
}

// Two threads build while a third plays the transmit thread: every record that
// is ever pending is exactly one command's bytes, never a mix of both.
TEST_F(CommandRecord, ConcurrentBuildersNeverMix) {
  ASSERT_EQ(Build(NET_CMD_GET_PARA), 1);
  const auto imageA = gNetCommand.Bytes;
  Done();
  ASSERT_EQ(Build(NET_CMD_PRINT_END), 1);
  const auto imageB = gNetCommand.Bytes;
  Done();

  constexpr int kEach = 2000;
  std::atomic<int> builtA{0}, builtB{0}, taken{0}, mixed{0};
  std::atomic<bool> stop{false};
  auto builder = [&](std::uint8_t code, std::atomic<int>& built) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (built < kEach && std::chrono::steady_clock::now() < deadline) {
      if (Hr_BuildNetCommand(pLink, code)) ++built;
    }
  };
  std::thread sender([&] {
    while (!stop) {
      if (NetCommand* c = Hr_GetPendingCommand()) {
        if (c->Bytes != imageA && c->Bytes != imageB) ++mixed;
        ++taken;
        c->CmdState.store(NET_COMMAND_DONE, std::memory_order_release);
      }
    }
  });
  std::thread a(builder, NET_CMD_GET_PARA, std::ref(builtA));
  std::thread b(builder, NET_CMD_PRINT_END, std::ref(builtB));
  a.join();
  b.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Hr_GetPendingCommand() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  sender.join();
  EXPECT_EQ(builtA.load(), kEach);
  EXPECT_EQ(builtB.load(), kEach);
  EXPECT_EQ(taken.load(), 2 * kEach);  // no build was lost by being overwritten
  EXPECT_EQ(mixed.load(), 0);
}

// ---- Options ----

TEST_F(CommandRecord, OptionRequestList) {
  const std::uint8_t data[600] = {1, 2, 3};
  const struct {
    std::uint32_t id;
    std::uint32_t length;
    std::uint32_t count, len0;
  } cases[] = {
      {100, 8, 1, 0}, {101, 8, 1, 0}, {200, 8, 1, 0}, {201, 3, 1, 3},  {201, 600, 1, 512},
      {211, 8, 1, 0}, {212, 8, 0, 0}, {150, 8, 0, 0}, {99, 8, 0, 0},   {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Hr_SetOptionCmd(c.id, data, c.length);
    EXPECT_EQ(gNetOptionReq.Count, c.count) << c.id;
    EXPECT_EQ(gNetOptionReq.Len[0], c.len0) << c.id;
    EXPECT_EQ(gNetOptionReq.Id[0], c.count ? c.id : 0u) << c.id;
  }
  Hr_SetOptionCmd(201, data, 3);
  EXPECT_EQ(gNetOptionReq.Data[0][2], 3);
  Hr_SetOptionCmd(201, nullptr, 16);  // no data to copy: nothing claimed
  EXPECT_EQ(gNetOptionReq.Len[0], 0u);
}

// A list poked with lengths beyond one entry or more entries than fit packs
// only as long as it fits; a list that cannot fit builds nothing.
TEST_F(CommandRecord, OptionPackingIsBounded) {
  NetOptionList list;
  list.Count = 1;
  list.Id[0] = 201;
  list.Len[0] = 100000;  // more than one entry holds
  std::array<std::uint8_t, 1390> out{};
  EXPECT_EQ(Hr_PackOptionList(list, out), 8u + 512u + 4u);
  EXPECT_EQ(out[4] | (out[5] << 8), 512);

  list.Count = 8;
  for (int i = 0; i < 8; ++i) {
    list.Id[i] = 201;
    list.Len[i] = 512;
  }
  EXPECT_EQ(Hr_PackOptionList(list, out), 0u);
  gNetOptionReq = list;
  EXPECT_EQ(Hr_BuildNetCommand(pLink, NET_OPTION_CMD), 0);
  EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_IDLE);

  list.Count = 0xFFFFFFFF;  // read as the eight entries it has
  EXPECT_EQ(Hr_PackOptionList(list, out), 0u);
  std::array<std::uint8_t, 3> tiny{};
  list.Count = 0;
  EXPECT_EQ(Hr_PackOptionList(list, tiny), 0u);
}

// Reply data: u32 id, u32 length, data from 8.
std::vector<std::uint8_t> OptionReply(std::uint32_t id, std::uint32_t len, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> r(8);
  for (int i = 0; i < 4; ++i) {
    r[i] = static_cast<std::uint8_t>(id >> (8 * i));
    r[4 + i] = static_cast<std::uint8_t>(len >> (8 * i));
  }
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

TEST_F(CommandRecord, OptionReplyTruthTable) {
  const struct {
    std::uint32_t replyId;
    std::uint32_t word;  // first data word
    std::uint32_t asked;
    int result;
  } cases[] = {
      {205, 1, 205, 1}, {205, 2, 205, 0}, {205, 0, 205, 0}, {202, 1, 202, 1}, {211, 1, 211, 1},
      {211, 3, 211, 0}, {202, 0, 203, 1},  // reply answers another option
      {212, 0, 212, 1},                    // outside 202..211
      {201, 0, 201, 1}, {100, 0, 100, 1}, {200, 0, 200, 1},
  };
  for (const auto& c : cases) {
    const auto r = OptionReply(c.replyId, 4,
                               {static_cast<std::uint8_t>(c.word), static_cast<std::uint8_t>(c.word >> 8), 0, 0});
    Kest_ResolveOptCmd(r.data(), r.size());
    EXPECT_EQ(Hr_GetOptionReply(c.asked, nullptr, 0, nullptr), c.result)
        << c.replyId << "/" << c.word << "/" << c.asked;
  }
}

TEST_F(CommandRecord, OptionReplyDataIsClamped) {
  // Id 101 copies the reply data into the caller's buffer.
  auto r = OptionReply(101, 6, {4, 0, 9, 9, 9, 9});
  Kest_ResolveOptCmd(r.data(), r.size());
  std::uint8_t buf[8] = {};
  std::uint32_t len = 99;
  EXPECT_EQ(Hr_GetOptionReply(101, buf, sizeof buf, &len), 1);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[5], 9);
  EXPECT_EQ(buf[6], 0);

  // The length field claims more than arrived: only what arrived is kept.
  r = OptionReply(101, 5000, std::vector<std::uint8_t>(20, 7));
  Kest_ResolveOptCmd(r.data(), r.size());
  EXPECT_EQ(gNetOptionReply.Len[0], 20u);
  // And never more than one entry, whatever arrived.
  r = OptionReply(101, 5000, std::vector<std::uint8_t>(900, 7));
  Kest_ResolveOptCmd(r.data(), r.size());
  EXPECT_EQ(gNetOptionReply.Len[0], 512u);
  // The caller's buffer bounds the copy.
  std::uint8_t small[8];
  std::memset(small, 0, sizeof small);
  EXPECT_EQ(Hr_GetOptionReply(101, small, sizeof small, &len), 1);
  EXPECT_EQ(len, 8u);
  // A reply too short for its header stores an empty entry.
  Kest_ResolveOptCmd(r.data(), 5);
  EXPECT_EQ(gNetOptionReply.Len[0], 0u);
  EXPECT_EQ(gNetOptionReply.Id[0], 101u);
  Kest_ResolveOptCmd(nullptr, 100);
  EXPECT_EQ(gNetOptionReply.Id[0], 0u);
}

}  // namespace
