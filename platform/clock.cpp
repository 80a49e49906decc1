// System clock: CLOCK_MONOTONIC cut to 32 bits of milliseconds.
#include "platform/clock.h"

#include <thread>
#include <time.h>

namespace palvor::platform {
namespace {

class SystemClock final : public Clock {
public:
  Tick now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds as milliseconds plus the whole milliseconds of the nanoseconds, worked in 64
    // bits: 5 s and 250000000 ns give 5250, and the cast below keeps only the low 32 bits.
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<Tick>(ms);
  }
  void sleep_ms(std::uint32_t ms) override {
    if (ms == 0) {
      // A zero sleep only gives up the time slice.
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void set_clock(Clock* c) { g_clock.store(c ? c : &g_system_clock, std::memory_order_release); }

void FakeClock::sleep_ms(std::uint32_t ms) {
  advance(ms == 0 ? 0 : ms);
  // Yielding lets other threads run on the advanced time.
  std::this_thread::yield();
}

}  // namespace palvor::platform
