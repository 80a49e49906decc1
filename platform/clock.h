// The 32-bit millisecond tick that the link's time limits run on, and sleeps.
// The tick wraps after about 49.7 days; compare ticks only through elapsed_ms().
// Tests install a FakeClock so that long time limits run in no real time.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace palvor::platform {

using Tick = std::uint32_t;

class Clock {
public:
  virtual ~Clock() = default;
  virtual Tick now() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
};

// The process-wide clock (the monotonic system clock unless a test installed another).
Clock& clock();
// Installs c as the process-wide clock; nullptr restores the system clock.
void set_clock(Clock* c);

inline Tick tick_now() { return clock().now(); }
inline void sleep_ms(std::uint32_t ms) { clock().sleep_ms(ms); }
inline void sleep_for(std::chrono::milliseconds d) { clock().sleep_ms(static_cast<std::uint32_t>(d.count())); }

// Milliseconds from start to now, correct across the wrap of the tick.
inline std::uint32_t elapsed_ms(Tick start, Tick now) { return now - start; }
inline std::uint32_t elapsed_ms(Tick start) { return tick_now() - start; }

// A clock that moves only when told to. sleep_ms() advances it by the time slept
// (and yields), so code that polls with sleeps runs through its time limits at once.
class FakeClock final : public Clock {
public:
  explicit FakeClock(Tick start = 0) : t_(start) {}
  Tick now() override { return t_.load(std::memory_order_acquire); }
  void sleep_ms(std::uint32_t ms) override;
  void advance(std::uint32_t ms) { t_.fetch_add(ms, std::memory_order_acq_rel); }
  void set(Tick t) { t_.store(t, std::memory_order_release); }

private:
  std::atomic<Tick> t_;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
  explicit ScopedClock(Clock& c) { set_clock(&c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace palvor::platform
