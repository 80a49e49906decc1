// The transmit state machine: the pure step as a table, the pause cycle and the
// application to the process-wide words (which command lands in the record).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "link/net_command.h"
#include "link/tx_state.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor::link {
namespace {

// One row of the step table: the inputs to TxStep, then the command it should build (0 when the
// step builds none), the next state and whether that step sets print end.
struct StepCase {
  const char* name;
  TxStepIn in;
  std::uint8_t build;
  std::uint8_t state;
  bool print_end;
};

// in: state, retry, pause, stop, resume, print_stop
const StepCase kCases[] = {
    {"idle stays idle", {0, 5, false, false, false, false}, 0, 0, false},
    {"pause request", {0, 0, true, false, false, false}, 0, 4, false},
    {"stop over pause", {0, 0, true, true, false, false}, 0, 6, false},
    {"resume over both", {0, 0, true, true, true, false}, 0, 7, false},
    {"printer stopped", {0, 0, true, true, true, true}, 0, 10, false},
    {"send pause", {4, 7, true, false, false, false}, NET_DEBUG_PAUSE, 2, false},
    {"send continue", {5, 7, false, false, false, false}, NET_DEBUG_CONTINUE, 1, false},
    {"send cancel", {6, 7, false, true, false, false}, NET_DEBUG_CANCEL, 3, false},
    {"paused: stop gives cancel", {2, 3, true, true, false, false}, 0, 6, false},
    {"paused: resume and pause sync", {2, 3, true, false, true, false}, NET_DEBUG_SYNCY, 2, false},
    {"paused: pause cleared", {2, 3, false, false, false, false}, 0, 5, false},
    {"paused: sync", {2, 10, true, false, false, false}, NET_DEBUG_SYNCY, 2, false},
    {"paused: 12th step pauses again", {2, 11, true, false, false, false}, 0, 4, false},
    {"continue sent: pause clear", {1, 3, false, false, false, false}, 0, 0, false},
    {"continue sent: stop gives cancel", {1, 3, false, true, false, false}, 0, 6, false},
    {"continue sent: renewed pause goes out", {1, 3, true, false, false, false}, 0, 4, false},
    {"continue sent: renewed pause on the 12th step", {1, 11, true, false, false, false}, 0, 4, false},
    {"continue sent: renewed pause over resume", {1, 3, true, false, true, false}, 0, 4, false},
    {"continue sent: stop over renewed pause", {1, 3, true, true, false, false}, 0, 6, false},
    {"continue sent with resume: sync", {1, 3, false, false, true, false}, NET_DEBUG_SYNCY, 1, false},
    {"continue sent with resume: resend", {1, 11, false, false, true, false}, 0, 5, false},
    {"cancel sent: confirmed", {3, 2, false, true, false, true}, 0, 10, false},
    {"cancel sent: waiting", {3, 2, false, true, false, false}, NET_DEBUG_SYNCY, 3, false},
    {"cancel sent: resend", {3, 11, false, true, false, false}, 0, 6, false},
    {"resume: printer stopped", {7, 0, false, true, true, true}, 0, 10, false},
    {"resume: stop", {7, 0, false, true, true, false}, 0, 6, false},
    {"resume: sync", {7, 0, false, false, true, false}, NET_DEBUG_SYNCY, 7, false},
    {"resume: cleared", {7, 0, false, false, false, false}, 0, 0, false},
    {"quit sets the end in its own step", {10, 0, false, false, false, false}, 0, 10, true},
    {"state 8 acts as idle", {8, 0, true, false, false, false}, 0, 4, false},
    {"state 9 acts as idle", {9, 0, false, false, false, false}, 0, 0, false},
    {"state 200 acts as idle", {200, 0, false, true, false, false}, 0, 6, false},
};

// TxStep is pure, so each row runs once on its own input, with no fixture or shared words
// involved; the row name is attached to every failure.
TEST(TxStateStep, Table) {
  for (const auto& c : kCases) {
    const TxStepOut out = TxStep(c.in);
    EXPECT_EQ(out.build, c.build) << c.name;
    EXPECT_EQ(out.state, c.state) << c.name;
    EXPECT_EQ(out.set_print_end, c.print_end) << c.name;
  }
}

// Traced from state 4 with the pause held: step 1 builds the pause and moves to 2, steps 2 to 12
// build a sync each while retry climbs to 11, step 13 builds nothing and returns to 4, and step 14
// builds the pause again.
TEST(TxStateStep, PauseCycleHasElevenSyncsThenPausesAgain) {
  TxStepIn in{4, 0, true, false, false, false};
  std::vector<std::uint8_t> built;
  for (int i = 0; i < 14; ++i) {
    const TxStepOut out = TxStep(in);
    built.push_back(out.build);
    // Feeding state and retry back is what turns single steps into a run; retry is the counter
    // that caps the syncs at eleven.
    in.state = out.state;
    in.retry = out.retry;
  }
  const std::vector<std::uint8_t> expected = {20, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 0, 20};
  EXPECT_EQ(built, expected);
  // Clearing the request: continue, then back to running.
  in.pause = false;
  // Once the pause is cleared, state 2 moves to 5 without building anything; the next step builds
  // the continue and moves to 1, and a third step with no request returns to running.
  TxStepOut out = TxStep(in);  // state 2 -> 5
  EXPECT_EQ(out.state, TX_SEND_CONTINUE);
  in.state = out.state;
  out = TxStep(in);
  EXPECT_EQ(out.build, NET_DEBUG_CONTINUE);
  in.state = out.state;
  out = TxStep(in);
  EXPECT_EQ(out.state, TX_RUNNING);
}

// k runs to 16 so that the renewed pause arrives before the continue is built, just after it, and
// at every retry count of the continue-sent state, including the resend at 11.
TEST(TxStateStep, APauseAfterAContinueAtAnyStepEndsPaused) {
  // Pause until paused, clear the request for k steps, set it again: whatever
  // k, the last of pause and continue built is a pause, no continue follows it,
  // and the machine settles in the paused cycle of a single pause.
  for (int k = 0; k <= 16; ++k) {
    SCOPED_TRACE(k);
    TxStepIn in{TX_RUNNING, 0, true, false, false, false};
    std::vector<std::uint8_t> built;
    auto run = [&](int steps) {
      for (int i = 0; i < steps; ++i) {
        const TxStepOut out = TxStep(in);
        if (out.build == NET_DEBUG_PAUSE || out.build == NET_DEBUG_CONTINUE) built.push_back(out.build);
        in.state = out.state;
        in.retry = out.retry;
      }
    };
    // Two steps from running: the first moves to 4, the second builds the pause and lands in the
    // paused state.
    run(2);
    ASSERT_EQ(in.state, TX_ALL_PAUSE);
    in.pause = false;
    run(k);
    in.pause = true;
    // Only pause and continue builds recorded after the request returns are counted below.
    const std::size_t from = built.size();
    run(40);
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built.back(), NET_DEBUG_PAUSE);
    // A continue may already have been built when the pause returns; no further continue is
    // allowed after it.
    EXPECT_LE(std::count(built.begin() + static_cast<std::ptrdiff_t>(from), built.end(), NET_DEBUG_CONTINUE), 1)
        << "at most the continue already under way";
    // TX_SEND_PAUSE is accepted because the run may stop between the resend step's return to 4 and
    // the next pause build.
    EXPECT_TRUE(in.state == TX_ALL_PAUSE || in.state == TX_SEND_PAUSE) << int(in.state);
  }
}

// With stop held and no confirmation, each round takes 13 steps: the cancel, eleven syncs and the
// step that returns to 6. So 260 steps give exactly 20 cancels.
TEST(TxStateStep, CancelIsSentAgainUntilTheCancelIsConfirmed) {
  TxStepIn in{6, 0, false, true, false, false};
  int cancels = 0;
  for (int i = 0; i < 13 * 20; ++i) {
    const TxStepOut out = TxStep(in);
    if (out.build == NET_DEBUG_CANCEL) ++cancels;
    ASSERT_NE(out.state, TX_QUIT_STATUS) << "an unconfirmed cancel never ends the job";
    ASSERT_FALSE(out.set_print_end);
    in.state = out.state;
    in.retry = out.retry;
  }
  EXPECT_EQ(cancels, 20) << "one cancel, eleven syncs, then the cancel again";
  // The printer confirms: state 10, and the job ends in the next step.
  in.print_stop = true;
  // With print_stop set, the cancel-sent state goes straight to quit; the loop allows up to a full
  // round for the run to reach it.
  TxStepOut out = TxStep(in);
  for (int i = 0; i < 13 && out.state != TX_QUIT_STATUS; ++i) {
    in.state = out.state;
    in.retry = out.retry;
    out = TxStep(in);
  }
  ASSERT_EQ(out.state, TX_QUIT_STATUS);
  // Reaching quit never sets print end in that same step; only the following step in state 10 sets
  // it.
  EXPECT_FALSE(out.set_print_end);
  in.state = out.state;
  EXPECT_TRUE(TxStep(in).set_print_end);
}

// Hr_TxStateStep applies one step to the process-wide state using the fixture's pause word. The
// pause is written into gNetCommand only in the step that leaves TX_SEND_PAUSE, so after the first
// step no command is pending yet.
TEST(TxStateStep, AppliedStepBuildsTheCommandIntoTheRecord) {
  test::TxFixtureState fx;
  fx.pause = 1;
  EXPECT_EQ(Hr_TxStateStep(pLink), TX_SEND_PAUSE);
  EXPECT_EQ(Hr_GetPendingCommand(), nullptr);
  EXPECT_EQ(Hr_TxStateStep(pLink), TX_ALL_PAUSE);
  ASSERT_NE(Hr_GetPendingCommand(), nullptr);
  // Byte 0 of the record holds the debug command and byte 4 the sub-command built by the step.
  EXPECT_EQ(gNetCommand.Bytes[0], NET_CMD_DEBUG);
  EXPECT_EQ(gNetCommand.Bytes[4], NET_DEBUG_PAUSE);
}

// A caller's parameter read still holds gNetCommand, so the step keeps TX_SEND_PAUSE instead of
// overwriting the record or dropping the pause. Marking the record done frees it, and the pause is
// built in the next step.
TEST(TxStateStep, PauseIsNotSkippedWhileACallersCommandIsPending) {
  test::TxFixtureState fx;
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_GET_PARA), 1);
  gTxState = TX_SEND_PAUSE;
  EXPECT_EQ(Hr_TxStateStep(pLink), TX_SEND_PAUSE);  // stays until the record is free
  EXPECT_EQ(gNetCommand.Bytes[0], NET_CMD_GET_PARA);
  gNetCommand.CmdState = NET_COMMAND_DONE;
  EXPECT_EQ(Hr_TxStateStep(pLink), TX_ALL_PAUSE);
  EXPECT_EQ(gNetCommand.Bytes[4], NET_DEBUG_PAUSE);
}

// The printer's stop word drives the step to quit. Print end is set only in the following step, so
// a reader sees state 10 before the end flag.
TEST(TxStateStep, QuitSetsPrintEndInItsOwnStep) {
  test::TxFixtureState fx;
  pLink->PrintStopFlag = 1;
  EXPECT_EQ(Hr_TxStateStep(pLink), TX_QUIT_STATUS);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 0u);
  EXPECT_EQ(Hr_TxStateStep(pLink), TX_QUIT_STATUS);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 1u);
}

}  // namespace
}  // namespace palvor::link
