// The 32-bit millisecond tick: elapsed time across the wrap, the fake clock that
// tests install, and a polling time limit that straddles the wrap.
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace palvor::platform {
namespace {

TEST(PlatformClock, ElapsedAcrossTheWrap) {
  struct Case {
    Tick start, now;
    std::uint32_t elapsed;
  };
  const Case cases[] = {
      {0, 0, 0},
      {100, 250, 150},
      {0xFFFFFFF0u, 0x00000010u, 0x20},
      {0xFFFFFFFFu, 0x00000000u, 1},
      {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},  // "now" just before "start": almost a full turn
  };
  for (const Case& c : cases)
    EXPECT_EQ(elapsed_ms(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
}

TEST(PlatformClock, FakeClockIsInstalledForItsScopeAndMovesOnlyWhenTold) {
  FakeClock fake(0xFFFFFFA0u);
  {
    ScopedClock use(fake);
    EXPECT_EQ(&clock(), &fake);
    EXPECT_EQ(tick_now(), 0xFFFFFFA0u);
    const Tick start = tick_now();
    sleep_ms(200);  // advances the fake clock, across the wrap
    EXPECT_EQ(tick_now(), 0x00000068u);  // 0xFFFFFFA0 + 200, wrapped
    EXPECT_EQ(elapsed_ms(start), 200u);
    fake.advance(50);
    EXPECT_EQ(elapsed_ms(start), 250u);
    fake.set(7);
    EXPECT_EQ(tick_now(), 7u);
  }
  EXPECT_NE(&clock(), &fake);  // the system clock is back
}

// The shape every time limit of the link has: poll, sleep, give up when more than
// the limit has passed. Started just before the wrap it must still give up after
// the limit, neither at once nor never.
TEST(PlatformClock, PollingLimitThatStraddlesTheWrapEndsOnTime) {
  constexpr std::uint32_t kLimitMs = 1500;
  constexpr std::uint32_t kPollMs = 100;
  for (const Tick start_at : {Tick{0}, Tick{0xFFFFFF00u}, Tick{0xFFFFFFFFu}, Tick{0xFFFFFA24u}}) {
    FakeClock fake(start_at);
    ScopedClock use(fake);
    const Tick start = tick_now();
    int polls = 0;
    while (elapsed_ms(start) <= kLimitMs && polls < 1000) {
      ++polls;
      sleep_ms(kPollMs);
    }
    EXPECT_EQ(polls, 16) << "start " << start_at;
    EXPECT_EQ(elapsed_ms(start), 1600u);
  }
}

}  // namespace
}  // namespace palvor::platform
