// The reply dispatcher over crafted replies: flags for the awaited command, the
// swath-create states, the print status, and the blocks that replies carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/net_reply.h"
#include "link/notifier.h"
#include "link/printer_para.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor::link {
namespace {

using test::Bytes;
using test::Reply;

class RecordingNotifier final : public Notifier {
public:
  void MessageBox(std::string_view text, std::string_view caption) override {
    boxes.emplace_back(std::string(caption) + "|" + std::string(text));
  }
  std::vector<std::string> boxes;
};

struct Flags {
  std::uint32_t reply, retry, end, stop;
};

struct DispatchCase {
  const char* name;
  std::uint32_t awaited;  // the command word as sent (0x47 in its high byte) or a bare id
  Bytes reply;
  Flags expect;
};

class Dispatch : public ::testing::Test {
protected:
  void SetUp() override {
    ClearNetLinkWords(*pLink);
    ResetPrinterPara();
    SetNotifier(&notifier);
  }
  void TearDown() override {
    SetNotifier(nullptr);
    SetParaReadHook(nullptr);
    ClearNetLinkWords(*pLink);
  }
  Flags Run(std::uint32_t awaited, const Bytes& r) {
    ClearNetLinkWords(*pLink);
    pLink->AwaitedCmd = awaited;
    Hr_ResolveReply(r.data(), pLink, static_cast<std::uint32_t>(r.size()));
    return {pLink->CmdReplyFlag.load(), pLink->CmdReTryFlag.load(), pLink->PrintEndFlag.load(),
            pLink->PrintStopFlag.load()};
  }
  RecordingNotifier notifier;
};

TEST_F(Dispatch, FlagsByReply) {
  const DispatchCase cases[] = {
      {"good reply to the awaited command", 2, Reply(2, 0), {1, 0, 0, 0}},
      {"bad status: resend", 2, Reply(2, 5), {0, 1, 0, 0}},
      {"reply to another command", 2, Reply(8, 0), {0, 0, 0, 0}},
      {"print end ends the job", 18, Reply(18, 0), {1, 0, 1, 0}},
      {"status 1 to command 7 is good", 7, Reply(7, 1), {1, 0, 1, 0}},
      {"status 1 to command 3 is resent", 3, Reply(3, 1), {0, 1, 0, 0}},
      {"sync with print status 1: printer cancelled", 1, Reply(1, 0, 1), {1, 0, 0, 1}},
      {"sync with print status 5: nothing", 1, Reply(1, 0, 5), {1, 0, 0, 0}},
      {"sync with unknown print status", 1, Reply(1, 0, 77), {1, 0, 0, 0}},
      {"swath reply ok", 9, Reply(9, 0, 0, SWATH_CREAT_OK), {1, 0, 0, 0}},
      {"swath repeat is good", 9, Reply(9, 0, 0, SWATH_CREAT_SN_REPEAT), {1, 0, 0, 0}},
      {"swath serial error stops", 9, Reply(9, 0, 0, SWATH_CREAT_SN_ERROR), {1, 0, 1, 1}},
      {"swath incomplete: resend", 9, Reply(9, 2, 0, SWATH_CREAT_TIMEOUT), {0, 1, 0, 0}},
      {"printer cancel status 8", 9, Reply(9, 8), {0, 1, 1, 1}},
      {"swath print status 1", 9, Reply(9, 0, 1, SWATH_CREAT_OK), {1, 0, 0, 1}},
      {"option reply", 161, Reply(161, 0), {1, 0, 0, 0}},
      {"wave reply ends the job", 205, Reply(205, 0), {1, 0, 1, 0}},
      {"sent word 0x4707: id compared on its low byte", 0x4707, Reply(7, 0), {1, 0, 1, 0}},
      {"sent word 0x4702: bad status to its low byte", 0x4702, Reply(2, 5), {0, 1, 0, 0}},
      {"sent word 0x0702: another id in the low byte", 0x0702, Reply(7, 0), {0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    const Flags f = Run(c.awaited, c.reply);
    EXPECT_EQ(f.reply, c.expect.reply) << c.name;
    EXPECT_EQ(f.retry, c.expect.retry) << c.name;
    EXPECT_EQ(f.end, c.expect.end) << c.name;
    EXPECT_EQ(f.stop, c.expect.stop) << c.name;
  }
  EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(Dispatch, TheSenderAwaitsTheWordItSent) {
  // The sender stores the command word as it went out; a reply carries only the
  // id byte and still counts for it.
  test::TxFixtureState fx;
  platform::FakeClock clock;
  platform::ScopedClock scoped{clock};
  pLink->TxEnable = 1;
  fx.transport.on_command = [](const Bytes& r) { return std::vector<Bytes>{Reply(r[0], 0)}; };
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_PRINT_START), 1);
  EXPECT_EQ(Hr_SendNetCommand(&gNetCommand, pLink), 1);
  EXPECT_EQ(pLink->AwaitedCmd.load(), 0x4708u);
  EXPECT_EQ(pLink->CmdReplyFlag.load(), 1u);
}

TEST_F(Dispatch, WidthErrorShowsTheTipOnceAndStops) {
  const Flags f = Run(9, Reply(9, 6));
  EXPECT_EQ(f.end, 1u);
  EXPECT_EQ(f.stop, 1u);
  ASSERT_EQ(notifier.boxes.size(), 1u);
  EXPECT_EQ(notifier.boxes[0], "Tip|Error: Exceed max printable width!");
  // A second one arrives while the job is stopped: ignored.
  const Bytes again = Reply(9, 6);
  Hr_ResolveReply(again.data(), pLink, static_cast<std::uint32_t>(again.size()));
  EXPECT_EQ(notifier.boxes.size(), 1u);
}

TEST_F(Dispatch, NothingWhileStopped) {
  ClearNetLinkWords(*pLink);
  pLink->AwaitedCmd = 2;
  pLink->PrintStopFlag = 1;
  const Bytes r = Reply(2, 0);
  Hr_ResolveReply(r.data(), pLink, static_cast<std::uint32_t>(r.size()));
  EXPECT_EQ(pLink->CmdReplyFlag.load(), 0u);
}

TEST_F(Dispatch, ShortReplyReadsZerosNotStaleBytes) {
  // A swath reply cut after the status: the state word reads 0, not the 3 behind it.
  Bytes r = Reply(9, 0, 0, SWATH_CREAT_SN_ERROR);
  const Flags f = Run(9, Bytes(r.begin(), r.begin() + 6));
  EXPECT_EQ(f.reply, 1u);
  EXPECT_EQ(f.stop, 0u);
  // A length beyond the buffer is clamped, never read past 1,500 bytes.
  Bytes big(kNetReplySize, 0);
  big[0] = 2;
  ClearNetLinkWords(*pLink);
  pLink->AwaitedCmd = 2;
  Hr_ResolveReply(big.data(), pLink, 1u << 30);
  EXPECT_EQ(pLink->CmdReplyFlag.load(), 1u);
}

int gHookCalls = 0;

TEST_F(Dispatch, ParameterReadDecodesAndRunsTheHook) {
  gHookCalls = 0;
  SetParaReadHook([] { ++gHookCalls; });
  Bytes r(572, 0);
  r[0] = 3;
  r[1] = 1;  // second generation
  r[84] = 0x56;
  r[85] = 0x01;  // version 0x156 = 342
  const Flags f = Run(3, r);
  EXPECT_EQ(f.reply, 1u);
  EXPECT_EQ(f.end, 1u);
  EXPECT_EQ(gHookCalls, 1);
  EXPECT_EQ(gPrinterPara[para_off::kDecoded], 1);
  EXPECT_EQ(bytes_le::get16(gPrinterPara.data(), para_off::kVersion), 342);
  // A bad status neither decodes nor ends the job: the read is sent again.
  gHookCalls = 0;
  r[2] = 4;
  const Flags bad = Run(3, r);
  EXPECT_EQ(bad.retry, 1u);
  EXPECT_EQ(bad.end, 0u);
  EXPECT_EQ(gHookCalls, 0);
}

TEST_F(Dispatch, UpdateReplyCarriesTheLampBlockOrTheMultiHeadTable) {
  Bytes lamp(48, 0);
  lamp[0] = 7;
  lamp[4] = 0xED;
  lamp[5] = 0xAB;
  for (int i = 0; i < 42; ++i) lamp[6 + i] = static_cast<std::uint8_t>(0x80 + i);
  Run(7, lamp);
  for (int i = 0; i < 42; ++i) ASSERT_EQ(gPrinterPara[484 + i], 0x80 + i) << i;

  Bytes mh(84, 0);
  mh[0] = 7;
  const std::uint64_t lo = kMulHeadSignatureLo, hi = kMulHeadSignatureHi;
  for (int i = 0; i < 8; ++i) {
    mh[4 + i] = static_cast<std::uint8_t>(lo >> (8 * i));
    mh[12 + i] = static_cast<std::uint8_t>(hi >> (8 * i));
  }
  for (int i = 0; i < 64; ++i) mh[20 + i] = static_cast<std::uint8_t>(i + 1);
  const Flags f = Run(7, mh);
  EXPECT_EQ(f.end, 1u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(gPrinterPara[420 + i], i + 1) << i;

  // Cut short: the table is not copied in part.
  ResetPrinterPara();
  Run(7, Bytes(mh.begin(), mh.begin() + 60));
  EXPECT_EQ(gPrinterPara[420], 0);
}

// The count of tagged blocks moves only when a reply's block reached
// gPrinterPara: a caller that sees no change knows the block is stale.
TEST_F(Dispatch, TaggedBlockCountFollowsTheBlocksTaken) {
  auto lamp = [](std::uint8_t cmd, std::uint8_t status, std::size_t size) {
    Bytes b(size, 0);
    b[0] = cmd;
    b[2] = status;
    if (size > 5) {
      b[4] = 0xED;
      b[5] = 0xAB;
    }
    return b;
  };
  Bytes untagged = lamp(7, 0, 48);
  untagged[5] = 0xAC;
  struct Case {
    const char* name;
    Bytes reply;
    std::uint32_t added;
  } const cases[] = {
      {"tagged block", lamp(7, 0, 48), 1},
      {"tagged block, update-good status", lamp(7, 1, 48), 1},
      {"bad status", lamp(7, 5, 48), 0},
      {"block cut short", lamp(7, 0, 47), 0},
      {"another tag", untagged, 0},
      {"tag on a parameter read", lamp(3, 0, 48), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = ParaBlockCount();
    Run(7, c.reply);
    EXPECT_EQ(ParaBlockCount() - before, c.added);
  }
}

TEST_F(Dispatch, OptionAndWaveRepliesAreStored) {
  ResetNetCommand();
  Bytes opt(4 + 8 + 4, 0);
  opt[0] = 161;
  opt[4] = 101;  // id
  opt[8] = 4;    // length
  opt[12] = 0xDE;
  opt[15] = 0xAD;
  Run(161, opt);
  EXPECT_EQ(gNetOptionReply.Id[0], 101u);
  EXPECT_EQ(gNetOptionReply.Len[0], 4u);
  EXPECT_EQ(gNetOptionReply.Data[0][0], 0xDE);

  Bytes wave(4 + 6 + 12 + 4, 0);
  wave[0] = 205;
  wave[4 + 2] = 18;  // stored length field
  wave[4 + 4] = 1;   // one entry
  wave[4 + 6] = 'A';
  Run(205, wave);
  EXPECT_EQ(gWaveInfoValid.load(), 1);
  EXPECT_EQ(gWaveInfo[6], 'A');
}

}  // namespace
}  // namespace palvor::link
