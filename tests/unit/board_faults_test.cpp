// The board's fault gates: seeded and repeatable decisions at the planned rates,
// delayed frames in due order, and one frame held back for reordering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "board/board_faults.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<int> fates(FaultGate& g, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) {
    const auto d = g.decide(false);
    out.push_back(static_cast<int>(d.fate) * 2 + (d.duplicate ? 1 : 0));
  }
  return out;
}

TEST(BoardFaults, SeededDecisionsRepeatAndFollowTheRates) {
  FaultPlan p;
  p.drop_in = 0.05;
  p.duplicate_in = 0.01;
  p.delay_in = 0.02;
  p.seed = 11;
  FaultGate a, b, c;
  a.configure(rates_in(p), p.seed);
  b.configure(rates_in(p), p.seed);
  c.configure(rates_in(p), p.seed + 1);
  const auto fa = fates(a, 20000);
  EXPECT_EQ(fa, fates(b, 20000));
  EXPECT_NE(fa, fates(c, 20000));
  const FaultCounts k = a.counts();
  EXPECT_GT(k.dropped, 800u);  // 5 % of 20,000 is 1,000
  EXPECT_LT(k.dropped, 1200u);
  EXPECT_GT(k.duplicated, 120u);
  EXPECT_LT(k.duplicated, 280u);
  EXPECT_GT(k.delayed, 300u);
  EXPECT_LT(k.delayed, 500u);
  EXPECT_EQ(k.reordered, 0u);  // nothing may be held back in this run
  // A dropped frame is neither delayed nor duplicated.
  for (int f : fa) EXPECT_NE(f, static_cast<int>(FaultGate::Fate::kDrop) * 2 + 1);

  // A fresh configure starts the same sequence again; no plan, no faults.
  a.configure(rates_in(p), p.seed);
  EXPECT_EQ(fates(a, 100), std::vector<int>(fa.begin(), fa.begin() + 100));
  FaultGate none;
  none.configure(rates_in(FaultPlan{}), 1);
  EXPECT_FALSE(none.active());
  EXPECT_EQ(fates(none, 1000), std::vector<int>(1000, 0));
  EXPECT_TRUE(a.active());
  EXPECT_FALSE(FaultGate().active());
  EXPECT_TRUE((FaultRates{0, 0, 0.5, 0}.active()));
}

TEST(BoardFaults, ParkedFramesLeaveInDueOrder) {
  FaultGate g;
  const auto t0 = Clock::now();
  g.park(Bytes{3}, t0 + 30ms);
  g.park(Bytes{1}, t0 + 10ms);
  g.park(Bytes{2}, t0 + 20ms);
  g.park(Bytes{4}, t0 + 20ms);  // same due time: after the one parked before
  EXPECT_EQ(g.pending(), 4u);
  Bytes f;
  EXPECT_FALSE(g.pop_due(t0 + 9ms, &f));
  std::vector<int> order;
  while (g.pop_due(t0 + 25ms, &f)) order.push_back(f[0]);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  ASSERT_TRUE(g.pop_due(t0 + 30ms, &f));
  EXPECT_EQ(f, Bytes{3});
  EXPECT_EQ(g.pending(), 0u);
}

TEST(BoardFaults, AHeldFrameFollowsTheNextOrLeavesAfterTheLimit) {
  FaultPlan p;
  p.reorder_out = 1.0;
  FaultGate g;
  g.configure(rates_out(p), 5);
  const auto t0 = Clock::now();
  EXPECT_EQ(g.decide(true).fate, FaultGate::Fate::kHold);
  g.hold(Bytes{1}, t0);
  // Only one frame is held at a time: the next passes, and the held one follows it.
  EXPECT_EQ(g.decide(true).fate, FaultGate::Fate::kPass);
  Bytes f;
  ASSERT_TRUE(g.take_held(&f));
  EXPECT_EQ(f, Bytes{1});
  EXPECT_FALSE(g.take_held(&f));
  // With nothing following, it leaves once the hold limit has passed.
  g.hold(Bytes{2}, t0);
  EXPECT_FALSE(g.pop_due(t0 + kReorderHoldLimit - 1ms, &f));
  ASSERT_TRUE(g.pop_due(t0 + kReorderHoldLimit, &f));
  EXPECT_EQ(f, Bytes{2});
  EXPECT_EQ(g.counts().reordered, 1u);
  g.reset_counts();
  EXPECT_EQ(g.counts().reordered, 0u);
}

TEST(BoardFaults, ABurstDropsTheNextFramesOnceAndKeepsTheSeededSequence) {
  FaultPlan p;
  p.drop_in = 0.3;
  p.duplicate_in = 0.3;
  FaultGate plain, burst;
  plain.configure(rates_in(p), 9);
  burst.configure(rates_in(p), 9);
  FaultGate idle;
  idle.drop_next(1);
  EXPECT_TRUE(idle.active()) << "a burst alone makes the gate act";
  EXPECT_EQ(idle.decide(true).fate, FaultGate::Fate::kDrop);
  EXPECT_FALSE(idle.active());
  EXPECT_EQ(idle.decide(true).fate, FaultGate::Fate::kPass);

  burst.drop_next(3);
  burst.drop_next(2);  // adds to the burst still running
  int plain_drops = 0;
  for (int i = 0; i < 5; ++i) {
    if (plain.decide(true).fate == FaultGate::Fate::kDrop) ++plain_drops;
    const auto d = burst.decide(true);
    EXPECT_EQ(d.fate, FaultGate::Fate::kDrop) << i;
    EXPECT_FALSE(d.duplicate) << "a dropped frame is not copied";
  }
  EXPECT_EQ(burst.burst_left(), 0u);
  // After the burst both gates draw the same fates again.
  for (int i = 0; i < 200; ++i) {
    const auto a = plain.decide(true);
    const auto b = burst.decide(true);
    ASSERT_EQ(a.fate, b.fate) << i;
    ASSERT_EQ(a.duplicate, b.duplicate) << i;
  }
  EXPECT_EQ(burst.counts().dropped, plain.counts().dropped - plain_drops + 5);
}

}  // namespace
}  // namespace palvor::board
