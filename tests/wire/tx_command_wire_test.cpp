// Command jobs across the wire: the transmit thread and Hr_ExcuseCommand in the
// host namespace, through the transport facade and a real session, against the
// virtual board whose controller answers every command. The board's bad status
// and silence lead to a resend and a reconnect; closing a thread stuck in a wait
// is bounded and the next command job works.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_controller.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "link/swath_queue.h"
#include "link/tx_state.h"
#include "link/tx_thread.h"
#include "link/tx_transport.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lab::gPause;
using lab::gStop;
using lab::ResetJob;

// Each test gets a fresh fixture and so a fresh controller_, whose command log starts empty; a
// test that runs several jobs sees their commands added up in one log.
class TxCommandWire : public lab::TxLabTest {
protected:
  // A whole command job in the host namespace: connect, thread, command, close.
  int CommandJob(std::uint8_t code) {
    // The -1 and -2 results keep a failed connect or thread start apart from Hr_ExcuseCommand's
    // own result, which the tests expect to be 1.
    return lab().in_host([code] {
      // ResetJob empties the queue, clears the link words, flags and pause and stop requests, so
      // no state from an earlier job in the same test carries over.
      ResetJob();
      if (link::Hr_ConnectTCPIP() != 1) return -1;
      if (link::Hr_CreateTxThread(link::pLink) != 1) return -2;
      const int r = link::Hr_ExcuseCommand(code, link::pLink);
      // The thread is closed whatever the command returned, so the next job in a loop starts with
      // no thread running.
      link::Hr_CloseTxThread(link::pLink);
      return r;
    });
  }

};

TEST_F(TxCommandWire, EachCommandJobSucceedsAndReachesTheBoard) {
  // The firmware version given to the board is checked below in the host's parameter copy.
  controller_.with_params([](board::ParaStore& p) {
    p.firmware_version = 670;
    return 0;
  });
  struct {
    std::uint8_t code;
    // gUpdateKind is written before each job, so the two NET_CMD_UPDATE_PARA entries differ only
    // by it.
    std::uint8_t kind;  // gUpdateKind for command 7
  } jobs[] = {{link::NET_CMD_GET_PARA, 0},      {link::NET_CMD_JOB_CREATE, 0},
              {link::NET_CMD_PRINT_START, 0},   {link::NET_CMD_UPDATE_PARA, link::kUpdateGeneral},
              {link::NET_CMD_UPDATE_PARA, link::kUpdateReadLamp},
              {link::NET_CMD_GET_WAVEINFO, 0},  {link::NET_OPTION_CMD, 0},
              {link::NET_CMD_PRINT_END, 0}};
  for (const auto& j : jobs) {
    link::gUpdateKind = j.kind;
    EXPECT_EQ(CommandJob(j.code), 1) << int(j.code);
  }
  // 670 read little-endian at kVersion shows the board's parameters reached the host.
  EXPECT_EQ(link::bytes_le::get16(link::gPrinterPara.data(), link::para_off::kVersion), 670);
  EXPECT_EQ(link::gWaveInfoValid.load(), 1);
  const auto cmds = controller_.commands();
  // One record per table entry: eight jobs, eight commands, none resent.
  ASSERT_EQ(cmds.size(), std::size(jobs));
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    EXPECT_EQ(cmds[i].code, jobs[i].code) << i;
    EXPECT_EQ(cmds[i].error, board::CommandError::None) << i;
  }
  EXPECT_TRUE(controller_.job_ended());
}

TEST_F(TxCommandWire, BadStatusIsResentAndSilenceReconnects) {
  board::ControllerFaults f;
  // Only the first JOB_CREATE reply carries a bad status, so the host sends JOB_CREATE twice and
  // the board logs two commands.
  f.bad_status_replies = 1;
  controller_.set_faults(f);
  const auto t0 = Clock::now();
  EXPECT_EQ(CommandJob(link::NET_CMD_JOB_CREATE), 1);
  EXPECT_GE(Clock::now() - t0, 1500ms);
  EXPECT_EQ(controller_.commands().size(), 2u);

  // The log is not cleared between the two jobs, so the count goes from 2 to 4: the unanswered
  // PRINT_START and its resend after the reconnect.
  board::ControllerFaults g;
  g.silent_commands = 1;
  controller_.set_faults(g);
  const auto t1 = Clock::now();
  EXPECT_EQ(CommandJob(link::NET_CMD_PRINT_START), 1);
  EXPECT_GE(Clock::now() - t1, 5000ms + 2500ms) << "one reply wait and one reconnect";
  EXPECT_EQ(controller_.commands().size(), 4u);
}

TEST_F(TxCommandWire, ClosingAThreadInALongWaitIsBoundedAndTheNextJobWorks) {
  board::ControllerFaults f;
  // 1000 silent commands leave the JOB_CREATE unanswered for the whole test.
  f.silent_commands = 1000;
  controller_.set_faults(f);
  const double took_ms = lab().in_host([] {
    ResetJob();
    EXPECT_EQ(link::Hr_ConnectTCPIP(), 1);
    EXPECT_EQ(link::Hr_CreateTxThread(link::pLink), 1);
    // Unlike CommandJob, the command is only handed to the thread, so the lambda can time the
    // close while the thread is still in its reply wait.
    EXPECT_EQ(link::Hr_BuildNetCommand(link::pLink, link::NET_CMD_JOB_CREATE), 1);
    std::this_thread::sleep_for(1500ms);  // the thread now waits for a reply that never comes
    const auto t0 = Clock::now();
    link::Hr_CloseTxThread(link::pLink);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  });
  EXPECT_LT(took_ms, 10000.0) << "bounded (about 2.2 s; a wide margin for a loaded machine)";
  // With the faults cleared, the next job shows that the link still works after the forced close.
  controller_.set_faults({});
  EXPECT_EQ(CommandJob(link::NET_CMD_GET_PARA), 1);
}

TEST_F(TxCommandWire, ACommandHandedOverWhileASyncIsPendingReachesTheBoardAfterIt) {
  board::ControllerFaults f;
  f.silent_commands = 1;  // the sync's first sending gets no reply: it stays pending
  controller_.set_faults(f);
  const int r = lab().in_host([] {
    ResetJob();
    if (link::Hr_ConnectTCPIP() != 1) return -1;
    // The sync is built before the thread exists, so it is already pending when the thread starts;
    // the board logs it as NET_CMD_DEBUG.
    if (link::Hr_BuildNetCommand(link::pLink, link::NET_DEBUG_SYNCY) != 1) return -2;
    if (link::Hr_CreateTxThread(link::pLink) != 1) return -3;
    const int excuse = link::Hr_ExcuseCommand(link::NET_CMD_PRINT_START, link::pLink);
    link::Hr_CloseTxThread(link::pLink);
    return excuse;
  });
  EXPECT_EQ(r, 1);
  const auto cmds = controller_.commands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].code, link::NET_CMD_DEBUG);
  EXPECT_EQ(cmds[1].code, link::NET_CMD_DEBUG) << "the sync again, after the reconnect";
  EXPECT_EQ(cmds[2].code, link::NET_CMD_PRINT_START);
}

TEST_F(TxCommandWire, PauseContinueAndCancelReachTheBoard) {
  const int r = lab().in_host([this] {
    ResetJob();
    if (link::Hr_ConnectTCPIP() != 1 || link::Hr_CreateTxThread(link::pLink) != 1) return -1;
    // Pause is requested only after the thread runs, so the board's first debug code is the pause.
    gPause = 1;
    // until polls every 10 ms for up to 20 s and returns the predicate's last value.
    const auto until = [](auto pred) {
      const auto end = Clock::now() + 20s;
      while (!pred() && Clock::now() < end) std::this_thread::sleep_for(10ms);
      return pred();
    };
    EXPECT_TRUE(until([this] { return controller_.debug_codes().size() >= 3; }));  // pause, syncs
    EXPECT_TRUE(controller_.paused());
    gPause = 0;
    EXPECT_TRUE(until([] { return link::gTxState.load() == link::TX_RUNNING; }));
    EXPECT_FALSE(controller_.paused());
    gPause = 1;
    EXPECT_TRUE(until([this] { return controller_.paused(); }));
    // gStop is set while paused and before PRINT_END, so the cancel is the last debug code the
    // board logs.
    gStop = 1;
    const int excuse = link::Hr_ExcuseCommand(link::NET_CMD_PRINT_END, link::pLink);
    link::Hr_CloseTxThread(link::pLink);
    return excuse;
  });
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(controller_.cancelled());
  const auto codes = controller_.debug_codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), board::kDebugPause);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), board::kDebugContinue), 1);
  // Two pauses, one continue and one cancel, matching the three flag changes above.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), board::kDebugPause), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), board::kDebugCancel), 1);
  EXPECT_EQ(codes.back(), board::kDebugCancel);
}

}  // namespace
}  // namespace palvor
