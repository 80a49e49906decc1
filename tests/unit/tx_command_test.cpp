// Hr_SendNetCommand and Hr_SendSwath on the fake clock over a scripted
// transport: replies, resends after bad status, time-outs and reconnects, the
// printer's acknowledgement results and the serial of a resent swath.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "link/net_reply.h"
#include "link/swath_header.h"
#include "link/swath_send.h"
#include "link/tx_thread.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor::link {
namespace {

using test::Bytes;
using test::Reply;

// Members are built in declaration order and destroyed in reverse. So fx, whose destructor waits
// for transmit threads that may still sleep on the fake clock, goes before scoped restores the
// clock and before clock itself is destroyed.
class TxCommand : public ::testing::Test {
protected:
  // Sending loops need TxEnable set. Tests that call fx.Reset set it again afterwards.
  void SetUp() override { pLink->TxEnable = 1; }
  // Builds the command in the shared record and returns the pending one. EXPECT is used rather
  // than ASSERT because the helper returns a value.
  NetCommand* Build(std::uint8_t code) {
    EXPECT_EQ(Hr_BuildNetCommand(pLink, code), 1);
    return Hr_GetPendingCommand();
  }
  platform::FakeClock clock;
  platform::ScopedClock scoped{clock};
  test::TxFixtureState fx;
};

// A status-0 reply to the first send ends the command with 1. The record is sent once and whole:
// 1408 bytes.
TEST_F(TxCommand, GoodReplyAfterOneWholeRecord) {
  fx.transport.on_command = [](const Bytes& r) { return std::vector<Bytes>{Reply(r[0], 0)}; };
  EXPECT_EQ(Hr_SendNetCommand(Build(NET_CMD_JOB_CREATE), pLink), 1);
  const auto sent = fx.transport.commands();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1408u);
  EXPECT_EQ(sent[0][0], 2);
  EXPECT_EQ(sent[0][1], 0x47);
  EXPECT_EQ(test::Bytes(sent[0].end() - 4, sent[0].end()), (Bytes{1, 0, 0, 0}));
}

TEST_F(TxCommand, ASenderFinishesOnlyTheCommandItTookAndOnlyWhileItOwnsTheLink) {
  std::array<std::uint8_t, kNetCommandSize> wire{};
  std::uint32_t first = 0;
  // The serial filled in here is the token that later take, finish and done calls are matched
  // against.
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_GET_PARA, &first), 1);
  ASSERT_EQ(Hr_TakeNetCommand(wire, nullptr), first);
  EXPECT_EQ(wire[0], NET_CMD_GET_PARA);
  EXPECT_EQ(wire[1], 0x47);

  // The next job resets the record and builds its own command.
  ResetNetCommand();
  std::uint32_t second = 0;
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_JOB_CREATE, &second), 1);
  EXPECT_NE(second, first);
  // A finish with a stale serial must fail and leave the new command pending.
  EXPECT_FALSE(Hr_FinishNetCommand(first, nullptr)) << "a late sender of the first command";
  EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_PENDING);
  EXPECT_FALSE(Hr_NetCommandDone(second));

  // A sender that no longer owns the link neither reads nor finishes the record.
  std::array<std::uint8_t, kNetCommandSize> untouched{};
  // An owner check that returns false stands in for a sender that no longer owns the link.
  const CommandOwnerCheck left_behind = [] { return false; };
  EXPECT_EQ(Hr_TakeNetCommand(untouched, left_behind), 0u);
  EXPECT_EQ(untouched[0], 0);
  EXPECT_EQ(gNetCommand.Bytes[1], 0) << "not marked as sent";
  EXPECT_FALSE(Hr_FinishNetCommand(second, left_behind));

  // nullptr as the owner check is accepted, as in every other call here.
  EXPECT_TRUE(Hr_FinishNetCommand(second, nullptr));
  EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_DONE);
  EXPECT_TRUE(Hr_NetCommandDone(second));
  // A command built later does not count as done.
  std::uint32_t third = 0;
  // Done is tied to the serial, so building a newer command does not change the answer for
  // `second`.
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_PRINT_END, &third), 1);
  EXPECT_FALSE(Hr_NetCommandDone(third));
  EXPECT_TRUE(Hr_NetCommandDone(second));
}

// The first reply carries status 1 and the second status 0. So the command goes out twice, and the
// resend comes at least 1500 ms later on the fake clock.
TEST_F(TxCommand, BadStatusIsSentAgainAfterOneAndAHalfSeconds) {
  int n = 0;
  fx.transport.on_command = [&](const Bytes& r) {
    return std::vector<Bytes>{Reply(r[0], ++n == 1 ? 1 : 0)};
  };
  // A good parameter read ends the command job: 0 with the good-reply flag set.
  EXPECT_EQ(Hr_SendNetCommand(Build(NET_CMD_GET_PARA), pLink), 0);
  EXPECT_EQ(pLink->CmdReplyFlag.load(), 1u);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 1u);
  EXPECT_EQ(fx.transport.commands().size(), 2u);
  EXPECT_GE(clock.now(), 1500u);
  EXPECT_EQ(pLink->CmdReTryFlag.load(), 0u) << "the flag of the first reply does not linger";
}

// The first send gets no reply, so Receive sleeps its 5000 ms wait. Then one reconnect (2000 + 500
// ms, as in the reconnect test) and a resend that is answered. In all that is at least 7500 ms and
// two commands.
TEST_F(TxCommand, SilenceLeadsToReconnectAndResend) {
  int n = 0;
  fx.transport.on_command = [&](const Bytes& r) {
    return ++n == 1 ? std::vector<Bytes>{} : std::vector<Bytes>{Reply(r[0], 0)};
  };
  EXPECT_EQ(Hr_SendNetCommand(Build(NET_CMD_PRINT_START), pLink), 1);
  EXPECT_EQ(fx.transport.reconnects.load(), 1);
  EXPECT_EQ(fx.transport.commands().size(), 2u);
  EXPECT_GE(clock.now(), 5000u + 2000u + 500u);
  EXPECT_EQ(gReconnecting.load(), 0);
}

// Seven unanswered sends, then the reconnect, then an eighth send that is answered. That gives 8
// commands and 1 reconnect.
TEST_F(TxCommand, SevenUnansweredFlagWaitsReconnect) {
  int n = 0;
  // Replies that are not for this command: the flag wait times out each time.
  fx.transport.on_command = [&](const Bytes& r) {
    return std::vector<Bytes>{++n <= 7 ? Reply(99, 0) : Reply(r[0], 0)};
  };
  EXPECT_EQ(Hr_SendNetCommand(Build(NET_CMD_JOB_CREATE), pLink), 1);
  EXPECT_EQ(fx.transport.commands().size(), 8u);
  EXPECT_EQ(fx.transport.reconnects.load(), 1);
}

// First exit: the reconnect fails while a stop is requested. The send returns 0 and sets
// PrintEndFlag.
TEST_F(TxCommand, EndsOnFailedReconnectEndFlagOrThreadStop) {
  fx.transport.reconnect_result = 0;
  fx.stop = 1;
  EXPECT_EQ(Hr_SendNetCommand(Build(NET_CMD_JOB_CREATE), pLink), 0);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 1u);
  EXPECT_EQ(gReconnecting.load(), 0) << "cleared on every exit";

  fx.Reset();
  pLink->TxEnable = 1;
  // Second exit: with the job already closed, nothing goes out at all.
  pLink->PrintEndFlag = 1;
  EXPECT_EQ(Hr_SendNetCommand(Build(NET_CMD_JOB_CREATE), pLink), 0);
  EXPECT_TRUE(fx.transport.commands().empty());

  fx.Reset();
  pLink->TxEnable = 0;  // the thread was asked to stop
  fx.transport.reconnect_result = 0;
  const platform::Tick t0 = clock.now();
  EXPECT_EQ(Hr_SendNetCommand(Build(NET_CMD_JOB_CREATE), pLink), 0);
  // Third exit: with TxEnable 0, the send returns within 100 ms of fake time, not after a full
  // reply wait.
  EXPECT_LE(clock.now() - t0, 100u);
}

// The reconnect succeeds on its third try. On the fake clock, 2000 + 2 * 2000 + 500 = 6500 ms
// pass.
TEST_F(TxCommand, ReconnectRetriesEveryTwoSecondsUntilTheLinkIsBack) {
  int tries = 0;
  struct CountingReconnect final : TxTransport {
    int* tries;
    explicit CountingReconnect(int* t) : tries(t) {}
    int SendCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 1; }
    int SendSwathCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 0; }
    int SendSwathData(const std::uint8_t*, std::uint32_t) override { return 0; }
    std::uint32_t Receive(std::uint8_t*, std::uint32_t, std::uint32_t) override { return 0; }
    int Reconnect() override { return ++*tries >= 3 ? 1 : 0; }
  } t(&tries);
  SetTxTransport(&t);
  EXPECT_EQ(Hr_ReConnectTCPIP(pLink), 1);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(clock.now(), 2000u + 2 * 2000u + 500u);
  EXPECT_EQ(gReconnecting.load(), 0);
  // t is local to this test, so the fixture's transport is put back before t goes away.
  SetTxTransport(&fx.transport);
}

TEST_F(TxCommand, AStopOrTheThreadsEndWhileAReconnectRunsEndsIt) {
  // The link never comes back; each case ends the loop from inside a reconnect try.
  struct Case {
    const char* name;
    void (*act)(test::TxFixtureState&);
    std::uint32_t print_end;
  };
  // Each action runs on the third try. A stop request and a closed job leave PrintEndFlag at 1; a
  // thread stop leaves it at 0.
  const Case cases[] = {
      {"stop request", [](test::TxFixtureState& f) { f.stop = 1; }, 1},
      {"thread stop", [](test::TxFixtureState&) { pLink->TxEnable = 0; }, 0},
      {"job closed", [](test::TxFixtureState&) { pLink->PrintEndFlag = 1; }, 1},
  };
  for (const auto& c : cases) {
    fx.Reset();
    fx.stop = 0;
    pLink->TxEnable = 1;
    // Declared inside the loop so that each case starts with a fresh try count.
    struct Failing final : TxTransport {
      test::TxFixtureState* fx = nullptr;
      void (*act)(test::TxFixtureState&) = nullptr;
      int tries = 0;
      int SendCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 1; }
      int SendSwathCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 0; }
      int SendSwathData(const std::uint8_t*, std::uint32_t) override { return 0; }
      std::uint32_t Receive(std::uint8_t*, std::uint32_t, std::uint32_t) override { return 0; }
      int Reconnect() override {
        if (++tries == 3) act(*fx);
        return 0;
      }
    } t;
    t.fx = &fx;
    t.act = c.act;
    SetTxTransport(&t);
    const platform::Tick t0 = clock.now();
    EXPECT_EQ(Hr_ReConnectTCPIP(pLink), 0) << c.name;
    // At most one more try may follow the action, and at most 2000 + 3 * 2000 = 8000 ms may pass.
    EXPECT_LE(t.tries, 4) << c.name;
    EXPECT_LE(clock.now() - t0, 2000u + 3 * 2000u) << c.name;
    EXPECT_EQ(pLink->PrintEndFlag.load(), c.print_end) << c.name;
    EXPECT_EQ(gReconnecting.load(), 0) << c.name;
    SetTxTransport(&fx.transport);
  }
}

// A transport whose receive gives up at once, as it does without a session.
struct InstantNothing final : TxTransport {
  std::atomic<int> calls{0};
  int SendCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 0; }
  int SendSwathData(const std::uint8_t*, std::uint32_t) override { return 0; }
  std::uint32_t Receive(std::uint8_t*, std::uint32_t, std::uint32_t) override {
    // A spinning caller would never let the fake clock move: stop it here so
    // that the test fails instead of hanging.
    if (++calls > 10000) pLink->TxEnable = 0;
    return 0;
  }
  int Reconnect() override { return 1; }
};

// A receive that returns at once must still be spread over the wait. That means at least 5000 ms
// on the fake clock and at most 51 calls, one per 100 ms slice. TxEnable staying 1 shows the spin
// guard never tripped.
TEST_F(TxCommand, AReceiveThatReturnsAtOnceIsPacedNotSpun) {
  InstantNothing t;
  SetTxTransport(&t);
  NetReplyBuffer buf{};
  const platform::Tick t0 = clock.now();
  EXPECT_EQ(Hr_TxReceive(pLink, buf.data(), static_cast<std::uint32_t>(buf.size()), kCommandReplyWait), 0u);
  EXPECT_GE(clock.now() - t0, 5000u);
  EXPECT_LE(t.calls.load(), 51) << "one receive per 100 ms slice";
  EXPECT_EQ(pLink->TxEnable.load(), 1u);
  SetTxTransport(&fx.transport);
}

TEST_F(TxCommand, OnlyBytesOfThisReplyReachTheCaller) {
  // The socket reports a reply's full length but copies only the fragments that
  // fit: a reply of 1,572 bytes leaves bytes 1,472 to 1,499 untouched.
  struct Copying final : TxTransport {
    int n = 0;
    int SendCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 1; }
    int SendSwathCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 0; }
    int SendSwathData(const std::uint8_t*, std::uint32_t) override { return 0; }
    std::uint32_t Receive(std::uint8_t* buf, std::uint32_t size, std::uint32_t) override {
      if (++n == 1) {
        // The first call leaves the whole buffer at 0xEE and reports its full size.
        std::fill(buf, buf + size, 0xEE);  // an earlier long reply
        return size;
      }
      // The second call writes only 1472 bytes but reports 1572.
      std::fill(buf, buf + 1472, 0x11);  // the first fragment only
      return 1572;
    }
    int Reconnect() override { return 1; }
  } t;
  SetTxTransport(&t);
  NetReplyBuffer& buf = Hr_TxReplyBuffer();
  const auto size = static_cast<std::uint32_t>(buf.size());
  ASSERT_EQ(Hr_TxReceive(pLink, buf.data(), size, kCommandReplyWait), size);
  ASSERT_EQ(Hr_TxReceive(pLink, buf.data(), size, kCommandReplyWait), 1572u);
  EXPECT_EQ(buf[1471], 0x11);
  // Neither the earlier 0xEE bytes nor the 100 bytes the socket never wrote may reach the caller.
  // Everything from 1472 on must read 0.
  for (std::size_t i = 1472; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
  SetTxTransport(&fx.transport);
}

// ---- Swaths ----

std::uint32_t Serial(const Bytes& h) { return h[52] | (h[53] << 8) | (h[54] << 16) | (h[55] << 24); }

// Queue fills one slot with size bytes of 0x5A and marks it ready. It also sets the job end, since
// a lone ready swath is otherwise held. The swath points into `data`, so each test sends it before
// queueing the next.
class TxSwath : public TxCommand {
protected:
  SwathRecord* Queue(std::uint32_t size) {
    data.assign(size, 0x5A);
    SwathRecord* s = Hr_GetEmptySwath();
    s->DataSize = size;
    s->Data = data.data();
    Hr_SwathReady(s);
    Hr_SetSwathJobEnd();
    return s;
  }
  std::vector<std::uint8_t> data;
};

TEST_F(TxSwath, HeaderDataReplyThenTheSlotIsFree) {
  fx.transport.on_swath_data = [](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{Reply(9, 0, 0, SWATH_CREAT_OK)};
  };
  Queue(20000);
  EXPECT_EQ(Hr_TxSendSwath(pLink), 1);
  ASSERT_EQ(fx.transport.headers().size(), 1u);
  EXPECT_EQ(Serial(fx.transport.headers()[0]), 1u);
  EXPECT_EQ(fx.transport.data_sizes(), (std::vector<std::uint32_t>{20000}));
  // The swath went out with serial 1, and the link's serial moves on to 2.
  EXPECT_EQ(pLink->SwathSerial.load(), 2u);
  EXPECT_EQ(Hr_SwathSlotsInUse(), 0);
  EXPECT_EQ(Hr_TxSendSwath(pLink), 0) << "nothing ready";
}

TEST_F(TxSwath, AcknowledgementResults) {
  // -2: counted as sent without data; -1: the job stops; 0: reconnect and resend.
  fx.transport.on_swath_header = [](const Bytes&) { return -2; };
  Queue(100);
  EXPECT_EQ(Hr_TxSendSwath(pLink), 1);
  EXPECT_TRUE(fx.transport.data_sizes().empty());

  fx.Reset();
  pLink->TxEnable = 1;
  fx.transport.on_swath_header = [](const Bytes&) { return -1; };
  Queue(100);
  // Result 2 is what a send returns when the job stops. A -1 from the printer also sets
  // PrintStopFlag.
  EXPECT_EQ(Hr_TxSendSwath(pLink), 2);
  EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);

  fx.Reset();
  pLink->TxEnable = 1;
  int n = 0;
  fx.transport.on_swath_header = [&](const Bytes&) { return ++n == 1 ? 0 : 1; };
  fx.transport.on_swath_data = [](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{Reply(9, 0, 0, SWATH_CREAT_OK)};
  };
  Queue(100);
  EXPECT_EQ(Hr_TxSendSwath(pLink), 1);
  EXPECT_EQ(fx.transport.reconnects.load(), 1);
}

// The first data reply reports timeout status, so header and data go out again with the same
// serial. On the fake clock this takes at least 1000 ms.
TEST_F(TxSwath, AnIncompleteSwathIsResentWholeWithItsSerial) {
  int n = 0;
  fx.transport.on_swath_data = [&](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{++n == 1 ? Reply(9, 2, 0, SWATH_CREAT_TIMEOUT) : Reply(9, 0, 0, SWATH_CREAT_OK)};
  };
  Queue(50000);
  EXPECT_EQ(Hr_TxSendSwath(pLink), 1);
  const auto h = fx.transport.headers();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(Serial(h[0]), Serial(h[1]));
  EXPECT_EQ(fx.transport.data_sizes().size(), 2u);
  EXPECT_GE(clock.now(), 1000u);
}

// A data send that fails reconnects and resends the header too, with its serial unchanged. The
// full 30000 bytes go out each time.
TEST_F(TxSwath, AFailedDataSendReconnectsAndResendsTheWholeSwath) {
  int sends = 0;
  fx.transport.data_send_result = [&](std::uint32_t) { return ++sends == 1 ? 0 : 1; };
  fx.transport.on_swath_data = [](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{Reply(9, 0, 0, SWATH_CREAT_OK)};
  };
  Queue(30000);
  EXPECT_EQ(Hr_TxSendSwath(pLink), 1);
  EXPECT_EQ(fx.transport.reconnects.load(), 1);
  const auto h = fx.transport.headers();
  ASSERT_EQ(h.size(), 2u) << "header sent again";
  EXPECT_EQ(Serial(h[0]), Serial(h[1]));
  EXPECT_EQ(fx.transport.data_sizes(), (std::vector<std::uint32_t>{30000, 30000}));
}

TEST_F(TxSwath, SevenUnansweredReplyWaitsReconnect) {
  // Replies that answer another command: each flag wait (40 polls of 50 ms)
  // times out and the swath is sent again; the seventh in a row reconnects.
  int n = 0;
  fx.transport.on_swath_data = [&](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{++n <= 7 ? Reply(99, 0) : Reply(9, 0, 0, SWATH_CREAT_OK)};
  };
  Queue(20000);
  const platform::Tick t0 = clock.now();
  EXPECT_EQ(Hr_TxSendSwath(pLink), 1);
  EXPECT_EQ(fx.transport.headers().size(), 8u);
  EXPECT_EQ(fx.transport.reconnects.load(), 1);
  // 7 * 40 * 50 = 14000 ms at least for the seven timed-out waits.
  EXPECT_GE(clock.now() - t0, 7u * 40u * 50u);
}

TEST_F(TxSwath, ASmallSwathIsFollowedByAPause) {
  fx.transport.on_swath_data = [](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{Reply(9, 0, 0, SWATH_CREAT_OK)};
  };
  const struct {
    std::uint32_t size;
    std::uint32_t pause;
  } cases[] = {{18, 100}, {10239, 100}, {10240, 0}, {100000, 0}};
  for (const auto& c : cases) {
    Queue(c.size);
    const platform::Tick t0 = clock.now();
    EXPECT_EQ(Hr_TxSendSwath(pLink), 1) << c.size;
    // The reply is already queued, so Receive does not sleep. The elapsed time is the pause alone
    // and can be compared exactly.
    EXPECT_EQ(clock.now() - t0, c.pause) << c.size;
  }
}

// A stop request makes the send return 2 before any header goes out.
TEST_F(TxSwath, StopsWithoutSendingWhenTheJobIsOver) {
  Queue(100);
  fx.stop = 1;
  EXPECT_EQ(Hr_TxSendSwath(pLink), 2);
  EXPECT_TRUE(fx.transport.headers().empty());
}

}  // namespace
}  // namespace palvor::link
