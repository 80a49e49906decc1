// The transmit thread end to end over the scripted transport: command jobs,
// the pause / continue / cancel cycle, swaths in order, and a bounded close of a
// thread stuck in the transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "link/net_reply.h"
#include "link/swath_send.h"
#include "link/tx_state.h"
#include "link/tx_thread.h"
#include "tests/unit/fake_adapter.h"
#include "tests/unit/eventually.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor::link {
namespace {

using test::Bytes;
using test::Reply;

using test::Eventually;

std::vector<std::uint16_t> Codes(const test::FakeTxTransport& t) {
  std::vector<std::uint16_t> out;
  for (const auto& c : t.commands()) out.push_back(test::CommandCode(c));
  return out;
}

std::size_t Count(const std::vector<std::uint16_t>& v, std::uint16_t code) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), code));
}

// A printer that answers every command well and confirms a cancel with print status 1.
void Printer(test::FakeTxTransport& t) {
  t.on_command = [](const Bytes& r) {
    const bool cancel = r[0] == 1 && r[4] == NET_DEBUG_CANCEL;
    Bytes reply = Reply(r[0], 0, cancel ? 1 : 0);
    if (r[0] == NET_CMD_GET_PARA) reply.resize(572, 0);
    return std::vector<Bytes>{reply};
  };
  t.on_swath_data = [](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{Reply(9, 0, 0, SWATH_CREAT_OK)};
  };
}

class TxThread : public ::testing::Test {
protected:
  void SetUp() override { Printer(fx.transport); }
  void TearDown() override {
    // A test that failed while the print end still waits: the stop ends the wait.
    if (print_end_caller.joinable()) {
      fx.stop = 1;
      print_end_caller.join();
      Hr_CloseTxThread(pLink);
    }
  }

  // Pauses the thread and hands it a print end from a caller of its own; returns
  // after 100 s of the pause (longer than the command's own limit), with the
  // print end still waiting. Its result is in print_end_result once
  // print_end_caller is joined.
  void HandOverAPrintEndDuringALongPause() {
    ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
    fx.pause = 1;
    ASSERT_TRUE(Eventually([&] { return gTxState.load() == TX_ALL_PAUSE; }));
    const platform::Tick t0 = clock.now();
    print_end_caller = std::thread([&] { print_end_result = Hr_ExcuseCommand(NET_CMD_PRINT_END, pLink); });
    ASSERT_TRUE(Eventually([&] { return clock.now() - t0 >= 100000; }, std::chrono::seconds(60)));
    EXPECT_EQ(print_end_result.load(), -1) << "still waiting while paused";
    EXPECT_EQ(Count(Codes(fx.transport), NET_CMD_PRINT_END), 0u);
  }

  test::PacedClock clock{0, std::chrono::microseconds(20)};
  platform::ScopedClock scoped{clock};
  test::TxFixtureState fx;
  std::atomic<int> print_end_result{-1};
  std::thread print_end_caller;
};

TEST_F(TxThread, ACommandJobForEachCode) {
  for (std::uint8_t code : {NET_CMD_JOB_CREATE, NET_CMD_PRINT_START, NET_CMD_GET_PARA, NET_CMD_UPDATE_PARA,
                            NET_CMD_GET_WAVEINFO, NET_OPTION_CMD, NET_CMD_PRINT_END}) {
    fx.Reset();
    Printer(fx.transport);
    ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
    EXPECT_EQ(Hr_ExcuseCommand(code, pLink), 1) << int(code);
    Hr_CloseTxThread(pLink);
    EXPECT_EQ(Count(Codes(fx.transport), code), 1u) << int(code);
    EXPECT_EQ(pLink->ThreadEnded.load(), 1u);
  }
}

TEST_F(TxThread, PauseContinueThenStopWhilePausedCancels) {
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  fx.pause = 1;
  ASSERT_TRUE(Eventually([&] { return Count(Codes(fx.transport), NET_DEBUG_SYNCY) >= 3; }));
  EXPECT_EQ(gTxState.load(), TX_ALL_PAUSE);
  fx.pause = 0;
  ASSERT_TRUE(Eventually([&] { return gTxState.load() == TX_RUNNING; }));
  auto codes = Codes(fx.transport);
  EXPECT_EQ(Count(codes, NET_DEBUG_PAUSE), 1u);
  EXPECT_EQ(Count(codes, NET_DEBUG_CONTINUE), 1u);
  // The order on the wire: pause, syncs, continue.
  EXPECT_EQ(codes.front(), NET_DEBUG_PAUSE);
  EXPECT_EQ(codes.back(), NET_DEBUG_CONTINUE);

  // A command job while running works as usual.
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_START, pLink), 1);

  fx.pause = 1;
  ASSERT_TRUE(Eventually([&] { return Count(Codes(fx.transport), NET_DEBUG_PAUSE) == 2; }));
  fx.stop = 1;
  ASSERT_TRUE(Eventually([&] { return gTxState.load() == TX_QUIT_STATUS; }));
  EXPECT_EQ(Count(Codes(fx.transport), NET_DEBUG_CANCEL), 1u);
  EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_END, pLink), 1);
  ASSERT_TRUE(Eventually([&] { return pLink->ThreadEnded.load() == 1; }));
}

// Pause and continue commands in the order the printer received them.
std::vector<std::uint16_t> PauseAndContinue(const test::FakeTxTransport& t) {
  std::vector<std::uint16_t> out;
  for (std::uint16_t c : Codes(t)) {
    if (c == NET_DEBUG_PAUSE || c == NET_DEBUG_CONTINUE) out.push_back(c);
  }
  return out;
}

TEST_F(TxThread, APauseAskedForWhileAContinueGoesOutReachesThePrinter) {
  // Pause, continue, and a second pause the given time after the continue: the
  // continue may not have been built yet, be waiting to go out, or be out.
  for (std::uint32_t gap : {0u, 10u, 400u, 600u}) {
    SCOPED_TRACE(gap);
    fx.Reset();
    Printer(fx.transport);
    ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
    fx.pause = 1;
    ASSERT_TRUE(Eventually([&] { return gTxState.load() == TX_ALL_PAUSE && !PauseAndContinue(fx.transport).empty(); }));
    fx.pause = 0;
    const platform::Tick t0 = clock.now();
    ASSERT_TRUE(Eventually([&] { return clock.now() - t0 >= gap; }));
    fx.pause = 1;
    const std::size_t sent_before = PauseAndContinue(fx.transport).size();
    // A minute of the pause: long enough for several rounds of resends.
    ASSERT_TRUE(Eventually([&] { return clock.now() - t0 >= 60000; }));
    const auto seen = PauseAndContinue(fx.transport);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), NET_DEBUG_PAUSE) << "the printer is left paused";
    EXPECT_LE(std::count(seen.begin() + static_cast<std::ptrdiff_t>(sent_before), seen.end(), NET_DEBUG_CONTINUE), 1)
        << "no continue after the one already under way";
    EXPECT_TRUE(gTxState.load() == TX_ALL_PAUSE || gTxState.load() == TX_SEND_PAUSE) << int(gTxState.load());
    EXPECT_EQ(fx.transport.headers().size(), 0u);
    Hr_CloseTxThread(pLink);
  }
}

TEST_F(TxThread, APrintEndHandedOverDuringALongPauseGoesOutWhenTheOperatorContinues) {
  ASSERT_NO_FATAL_FAILURE(HandOverAPrintEndDuringALongPause());
  fx.pause = 0;
  print_end_caller.join();
  EXPECT_EQ(print_end_result.load(), 1);
  const auto codes = Codes(fx.transport);
  EXPECT_EQ(Count(codes, NET_CMD_PRINT_END), 1u);
  EXPECT_EQ(codes.back(), NET_CMD_PRINT_END);
  const auto pc = PauseAndContinue(fx.transport);
  ASSERT_FALSE(pc.empty());
  EXPECT_EQ(pc.back(), NET_DEBUG_CONTINUE) << "continued before the print end";
  Hr_CloseTxThread(pLink);
}

TEST_F(TxThread, AStopDuringALongPauseCancelsAndEndsThePrintEndsWait) {
  ASSERT_NO_FATAL_FAILURE(HandOverAPrintEndDuringALongPause());
  fx.stop = 1;
  print_end_caller.join();
  EXPECT_EQ(print_end_result.load(), 1) << "the job ended at the printer";
  const auto codes = Codes(fx.transport);
  EXPECT_EQ(Count(codes, NET_DEBUG_CANCEL), 1u);
  EXPECT_EQ(Count(codes, NET_DEBUG_CONTINUE), 0u);
  EXPECT_EQ(Count(codes, NET_CMD_PRINT_END), 0u);
  EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
  Hr_CloseTxThread(pLink);
}

TEST_F(TxThread, PrinterSideCancelEndsTheJob) {
  // The printer reports print status 1 on the next sync (the idle one).
  fx.transport.on_command = [](const Bytes& r) {
    return std::vector<Bytes>{Reply(r[0], 0, r[0] == NET_CMD_DEBUG ? 1 : 0)};
  };
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_START, pLink), 1);
  ASSERT_TRUE(Eventually([&] { return pLink->PrintStopFlag.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return gTxState.load() == TX_QUIT_STATUS; }));
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_END, pLink), 1);
}

TEST_F(TxThread, SwathsGoOutInOrderAndTheLastOneIsNotStranded) {
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  std::vector<std::vector<std::uint8_t>> buffers(5);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    buffers[i].assign(1000 + i, static_cast<std::uint8_t>(i));
    SwathRecord* s = nullptr;
    ASSERT_TRUE(Eventually([&] { return (s = Hr_GetEmptySwath()) != nullptr; }));
    s->DataSize = static_cast<std::uint32_t>(buffers[i].size());
    s->Data = buffers[i].data();
    s->Pstart = static_cast<std::uint32_t>(i);
    if (i + 1 == buffers.size()) Hr_SetSwathJobEnd();
    Hr_SwathReady(s);
  }
  WaitAllSwathFinish(pLink);
  EXPECT_EQ(Hr_SwathSlotsInUse(), 0);
  const auto headers = fx.transport.headers();
  ASSERT_EQ(headers.size(), 5u);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(headers[i][38], i);
    EXPECT_EQ(headers[i][52], i + 1) << "serial";
  }
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_END, pLink), 1);
  Hr_CloseTxThread(pLink);
  EXPECT_EQ(pLink->ErrorCode.load(), kJobStatusOk);
}

TEST_F(TxThread, IdleThreadSendsASyncEveryFifteenSeconds) {
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  ASSERT_TRUE(Eventually([&] { return Count(Codes(fx.transport), NET_DEBUG_SYNCY) >= 2; }));
  EXPECT_GE(clock.now(), 2u * 15000u);
  Hr_CloseTxThread(pLink);
}

TEST_F(TxThread, ExcuseCommandGivesUpAfterItsLimit) {
  fx.transport.on_command = [](const Bytes&) { return std::vector<Bytes>{}; };  // never answers
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  const platform::Tick t0 = clock.now();
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_JOB_CREATE, pLink), 0);
  EXPECT_GE(clock.now() - t0, static_cast<std::uint32_t>(kExcuseLimit.count()));
  EXPECT_GE(fx.transport.reconnects.load(), 1);
  Hr_CloseTxThread(pLink);
}

// The caller and the thread share a fake clock that moves ten times slower than
// the fixture's, so that the caller's 88.4 s limit is far away in real time.
class TxThreadRecordWait : public ::testing::Test {
protected:
  void SetUp() override { Printer(fx.transport); }
  test::PacedClock slow{0, std::chrono::microseconds(200)};
  platform::ScopedClock scoped{slow};
  test::TxFixtureState fx;
};

TEST_F(TxThreadRecordWait, ACommandHandedOverWhileASyncIsPendingGoesOutAfterTheSyncsReply) {
  // The sync is answered only on its second sending: it stays pending for a
  // reply wait, a reconnect and a resend (at least 8 s).
  int syncs = 0;
  fx.transport.on_command = [&](const Bytes& r) {
    if (test::CommandCode(r) == NET_DEBUG_SYNCY && ++syncs == 1) return std::vector<Bytes>{};
    return std::vector<Bytes>{Reply(r[0], 0)};
  };
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_DEBUG_SYNCY), 1);
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_START, pLink), 1);
  const auto codes = Codes(fx.transport);
  const std::vector<std::uint16_t> expected = {NET_DEBUG_SYNCY, NET_DEBUG_SYNCY, NET_CMD_PRINT_START};
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(fx.transport.reconnects.load(), 1);
  Hr_CloseTxThread(pLink);
}

TEST_F(TxThreadRecordWait, TheWaitForTheRecordEndsWithTheThreadOrTheJob) {
  // The sync is never answered. The printer's side holds the thread until the
  // caller has waited a second for the record, then the thread is stopped or
  // the job closed: the caller gives up then, well before its own limit.
  struct Case {
    const char* name;
    void (*end)();
  };
  const Case cases[] = {
      {"thread stopped", [] { pLink->TxEnable = 0; }},
      {"job ended", [] { pLink->PrintEndFlag = 1; }},
  };
  for (const auto& c : cases) {
    fx.Reset();
    fx.transport.on_command = [&](const Bytes&) {
      const platform::Tick t = slow.now();
      // The caller's 10 ms polls move the clock: a second of them.
      Eventually([&] { return slow.now() - t >= 1000; });
      c.end();
      return std::vector<Bytes>{};
    };
    ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_DEBUG_SYNCY), 1);
    ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
    const platform::Tick t0 = slow.now();
    EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_START, pLink), 0) << c.name;
    EXPECT_GE(slow.now() - t0, 1000u) << c.name << ": it waited for the record";
    EXPECT_LT(slow.now() - t0, static_cast<std::uint32_t>(kExcuseLimit.count())) << c.name;
    Hr_CloseTxThread(pLink);
    EXPECT_EQ(Count(Codes(fx.transport), NET_CMD_PRINT_START), 0u) << c.name;
    EXPECT_EQ(gNetCommand.Bytes[4], NET_DEBUG_SYNCY) << c.name << ": the pending record is intact";
  }
}

TEST_F(TxThread, AnUnconfirmedCancelIsSentAgainAndThePrintEndDoesNotReportSuccess) {
  // The printer answers every command but never reports the job cancelled.
  fx.transport.on_command = [](const Bytes& r) { return std::vector<Bytes>{Reply(r[0], 0)}; };
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  fx.stop = 1;
  ASSERT_TRUE(Eventually([&] { return Count(Codes(fx.transport), NET_DEBUG_CANCEL) >= 4; }));
  EXPECT_NE(gTxState.load(), TX_QUIT_STATUS);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 0u);
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_END, pLink), 0) << "the printer may still be printing";
  Hr_CloseTxThread(pLink);
  EXPECT_EQ(Count(Codes(fx.transport), NET_CMD_PRINT_END), 0u);
}

// The operator's stop while the job opens: the print start is stopped while
// it waits its send delay (it never goes out) or while its reply is awaited
// (it finishes). Either way the cancel goes out next, and no job command after
// the stop: the print start's caller and a later print end both learn that
// the job is over at the printer without anything sent for them.
TEST_F(TxThread, AfterTheOperatorsStopTheCancelGoesOutAndNoJobCommand) {
  for (const bool in_delay : {true, false}) {
    SCOPED_TRACE(in_delay ? "stop while the print start waits its send delay" : "stop while its reply is awaited");
    fx.Reset();
    Printer(fx.transport);
    std::atomic<std::size_t> sent_at_stop{0};
    auto stop = [&] {
      if (fx.stop.exchange(1) == 0) sent_at_stop = fx.transport.commands().size();
    };
    test::SleepHookClock hook(clock, [&] {
      if (in_delay && test::PendingCommandCode() == NET_CMD_PRINT_START) stop();
    });
    if (!in_delay) {
      fx.transport.on_command = [&, printer = fx.transport.on_command](const Bytes& r) {
        if (r[0] == NET_CMD_PRINT_START) stop();
        return printer(r);
      };
    }
    ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
    ASSERT_EQ(Hr_ExcuseCommand(NET_CMD_JOB_CREATE, pLink), 1);
    EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_START, pLink), 1) << "the job is over at the printer";
    EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_PRINT_END, pLink), 1);
    ASSERT_TRUE(Eventually([&] { return pLink->ThreadEnded.load() == 1; }));
    Hr_CloseTxThread(pLink);
    ASSERT_EQ(fx.stop.load(), 1u);
    const std::vector<std::uint16_t> expected =
        in_delay ? std::vector<std::uint16_t>{NET_CMD_JOB_CREATE, NET_DEBUG_CANCEL}
                 : std::vector<std::uint16_t>{NET_CMD_JOB_CREATE, NET_CMD_PRINT_START, NET_DEBUG_CANCEL};
    EXPECT_EQ(Codes(fx.transport), expected);
    EXPECT_EQ(sent_at_stop.load(), expected.size() - 1) << "the stop came before the cancel";
    EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
    EXPECT_EQ(pLink->ErrorCode.load(), kJobStatusOk);
  }
}

TEST_F(TxThread, AFailedSwathSetsErrorCodeEight) {
  fx.transport.on_swath_header = [](const Bytes&) { return -1; };  // rejected: the job stops
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  std::vector<std::uint8_t> data(2000, 1);
  SwathRecord* s = Hr_GetEmptySwath();
  ASSERT_NE(s, nullptr);
  s->DataSize = static_cast<std::uint32_t>(data.size());
  s->Data = data.data();
  Hr_SetSwathJobEnd();
  Hr_SwathReady(s);
  ASSERT_TRUE(Eventually([&] { return pLink->ThreadEnded.load() == 1; }));
  EXPECT_EQ(pLink->ErrorCode.load(), kJobStatusSwathSendFailed);
  EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
  Hr_CloseTxThread(pLink);
}

// A transport whose receive ignores its time-out and blocks in real time until
// released, then hands over a bad-status reply to command 3.
struct StuckTransport final : TxTransport {
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  int SendCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathCMD(const std::uint8_t*, std::uint32_t, std::uint8_t) override { return 0; }
  int SendSwathData(const std::uint8_t*, std::uint32_t) override { return 0; }
  std::uint32_t Receive(std::uint8_t* buf, std::uint32_t size, std::uint32_t) override {
    if (returned.load()) return 0;
    Eventually([&] { return release.load(); });
    const Bytes r = Reply(NET_CMD_GET_PARA, 1);  // "send again"
    std::copy(r.begin(), r.begin() + std::min<std::size_t>(r.size(), size), buf);
    returned = true;
    return static_cast<std::uint32_t>(r.size());
  }
  int Reconnect() override { return 1; }
};

TEST(TxThreadClose, AStuckThreadIsLeftBehindWithinTheBoundAndTheNextJobWorks) {
  test::TxFixtureState fx;
  // The thread left behind may still use its transport after this test: each
  // run's transport lives as long as the process.
  static std::vector<std::unique_ptr<StuckTransport>> kept;
  StuckTransport& stuck = *kept.emplace_back(std::make_unique<StuckTransport>());
  SetTxTransport(&stuck);
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_GET_PARA), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // it is in the receive now
  const auto t0 = std::chrono::steady_clock::now();
  Hr_CloseTxThread(pLink);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(10000)) << "bounded (a wide margin for a loaded machine)";
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(pLink->ThreadEnded.load(), 1u);

  // The next job awaits command 3 too. While it does, the old thread wakes with
  // a bad-status reply to 3: were it dispatched, the retry flag would make the
  // next job send its command a second time.
  fx.Reset(/*keep_threads=*/true);
  fx.transport.on_command = [&](const Bytes& r) {
    if (r[0] == NET_CMD_GET_PARA && !stuck.returned.load()) {
      stuck.release = true;
      Eventually([&] { return stuck.returned.load(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room to misbehave
      EXPECT_EQ(pLink->CmdReTryFlag.load(), 0u);
    }
    Bytes reply = Reply(r[0], 0);
    if (r[0] == NET_CMD_GET_PARA) reply.resize(572, 0);
    return std::vector<Bytes>{reply};
  };
  ASSERT_EQ(Hr_CreateTxThread(pLink), 1);
  EXPECT_EQ(Hr_ExcuseCommand(NET_CMD_GET_PARA, pLink), 1);
  Hr_CloseTxThread(pLink);
  EXPECT_TRUE(stuck.returned.load());
  EXPECT_EQ(Count(Codes(fx.transport), NET_CMD_GET_PARA), 1u);
  EXPECT_EQ(pLink->CmdReTryFlag.load(), 0u);
}

}  // namespace
}  // namespace palvor::link
