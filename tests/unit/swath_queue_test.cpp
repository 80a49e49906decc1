// The three-slot ring: full at two slots, order, when sending starts, and the
// drain wait.
#include <gtest/gtest.h>

#include "link/swath_queue.h"
#include "tests/unit/fake_adapter.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor::link {
namespace {

TEST(SwathQueue, FullAtTwoSlotsUntilTheHeadIsFreed) {
  test::TxFixtureState fx;
  SwathRecord* a = Hr_GetEmptySwath();
  SwathRecord* b = Hr_GetEmptySwath();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->State.load(), kSwathFilling);
  EXPECT_EQ(Hr_GetEmptySwath(), nullptr);
  EXPECT_FALSE(Hr_SwathQueueHasRoom());
  EXPECT_EQ(Hr_SwathSlotsInUse(), 2);
  // One ready swath with another in filling: sending starts, in order.
  Hr_SwathReady(a);
  EXPECT_EQ(Hr_GetReadySwath(), a);
  EXPECT_FALSE(Hr_FreeSwath(b));  // only the head can be freed
  EXPECT_TRUE(Hr_FreeSwath(a));
  EXPECT_EQ(Hr_GetReadySwath(), nullptr);  // b is still filling
  EXPECT_TRUE(Hr_SwathQueueHasRoom());
  SwathRecord* c = Hr_GetEmptySwath();
  ASSERT_NE(c, nullptr);
  Hr_SwathReady(b);
  Hr_SwathReady(c);
  EXPECT_EQ(Hr_GetReadySwath(), b);
  Hr_FreeSwath(b);
  EXPECT_EQ(Hr_GetReadySwath(), c);
  Hr_FreeSwath(c);
  EXPECT_EQ(Hr_SwathSlotsInUse(), 0);
  // Indices wrapped: 0, 1, 2, 0.
  EXPECT_EQ(Hr_GetEmptySwath(), a);
}

// A job resets its queue once its transmit thread runs: a command the record
// holds pending then (the cancel of a job stopped as it opened) still goes
// out; a finished one is cleared as before.
TEST(SwathQueue, TheResetKeepsAPendingCommandAndClearsAFinishedOne) {
  test::TxFixtureState fx;
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_DEBUG_CANCEL), 1);
  Hr_SwathQueueInit();
  EXPECT_EQ(test::PendingCommandCode(), NET_DEBUG_CANCEL);
  std::array<std::uint8_t, kNetCommandSize> wire{};
  const std::uint32_t serial = Hr_TakeNetCommand(wire, nullptr);
  ASSERT_NE(serial, 0u);
  ASSERT_TRUE(Hr_FinishNetCommand(serial, nullptr));
  Hr_SwathQueueInit();
  EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_IDLE);
}

TEST(SwathQueue, OneSwathWaitsForTheSecondOrTheJobEnd) {
  // Either order of marking ready and setting the job-end flag sends the swath.
  for (bool end_first : {false, true}) {
    test::TxFixtureState fx;
    SwathRecord* a = Hr_GetEmptySwath();
    if (end_first) Hr_SetSwathJobEnd();
    Hr_SwathReady(a);
    if (!end_first) {
      EXPECT_EQ(Hr_GetReadySwath(), nullptr) << "a first swath alone is held";
      Hr_SetSwathJobEnd();
    }
    EXPECT_EQ(Hr_GetReadySwath(), a) << end_first;
  }
}

TEST(SwathQueue, WaitAllSwathFinishEndsOnStopEndOrThreadEnd) {
  test::PacedClock clock;
  platform::ScopedClock scoped(clock);
  test::TxFixtureState fx;
  pLink->TxEnable = 1;
  Hr_SwathReady(Hr_GetEmptySwath());
  Hr_SetSwathJobEnd();

  fx.stop = 1;
  WaitAllSwathFinish(pLink);
  EXPECT_EQ(clock.now(), 0u) << "returns at once on the stop request";
  EXPECT_EQ(gSwathQueue.JobEnd.load(), 0);
  fx.stop = 0;

  // The swath is still queued, but the thread that would send it has ended.
  pLink->ThreadEnded = 1;
  WaitAllSwathFinish(pLink);
  EXPECT_EQ(clock.now(), 0u);
  pLink->ThreadEnded = 0;

  // Ending the job while waiting: the wait notices within 100 ms of fake time.
  std::thread ender([&] {
    while (clock.now() < 3000) std::this_thread::sleep_for(std::chrono::microseconds(50));
    pLink->PrintEndFlag = 1;
  });
  WaitAllSwathFinish(pLink);
  ender.join();
  EXPECT_GE(clock.now(), 3000u);
}

}  // namespace
}  // namespace palvor::link
