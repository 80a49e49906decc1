// Fault injection of the board: what happens to each frame on its way in (before
// the board looks at it) or out (after the board built it). A FaultPlan gives
// the fractions; one FaultGate per direction draws each frame's fate from a
// seeded generator, so a failing run repeats with the same seed and traffic.
//
// Fates: dropped; delayed (parked until a due time); held back and passed right
// after the next frame (reordered), or after kReorderHoldLimit when none follows;
// passed. Independently of that a frame may be duplicated: a copy passes at once
// after the original. Every frame takes the same four draws, whatever its fate.
// Besides the rates, a burst: the next N frames are dropped once, whatever the
// draws say (the draws are still taken, so the seeded sequence stays the same).
// The gate is owned by the board's loop thread; only its counters and the burst
// are touched from other threads.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace palvor::board {

inline constexpr std::chrono::milliseconds kReorderHoldLimit{20};

struct FaultPlan {
  double drop_in = 0, drop_out = 0;            // fraction of frames lost
  double duplicate_in = 0, duplicate_out = 0;  // fraction passed twice
  double reorder_in = 0, reorder_out = 0;      // fraction passed after the next frame
  double delay_in = 0, delay_out = 0;          // fraction passed `delay` late
  std::chrono::milliseconds delay{0};
  std::uint64_t seed = 1;
};

struct FaultRates {
  double drop = 0, duplicate = 0, reorder = 0, delay = 0;
  std::chrono::milliseconds delay_by{0};
  bool active() const { return drop > 0 || duplicate > 0 || reorder > 0 || delay > 0; }
};
FaultRates rates_in(const FaultPlan& p);
FaultRates rates_out(const FaultPlan& p);

struct FaultCounts {
  std::uint64_t dropped = 0, duplicated = 0, reordered = 0, delayed = 0;
};

class FaultGate {
public:
  using Clock = std::chrono::steady_clock;
  enum class Fate : std::uint8_t { kPass, kDrop, kDelay, kHold };
  struct Decision {
    Fate fate = Fate::kPass;
    bool duplicate = false;
  };

  // New rates and a fresh generator; frames already parked or held stay.
  void configure(const FaultRates& rates, std::uint64_t seed);
  bool active() const { return rates_.active() || burst_.load(std::memory_order_acquire) != 0; }
  // Drop the next n frames (any thread; adds to a burst still running).
  void drop_next(std::uint64_t n) { burst_.fetch_add(n, std::memory_order_acq_rel); }
  std::uint64_t burst_left() const { return burst_.load(std::memory_order_acquire); }
  Decision decide(bool can_hold);

  void park(std::span<const std::uint8_t> frame, Clock::time_point due);
  void hold(std::span<const std::uint8_t> frame, Clock::time_point now);
  // The frame held back, to pass right after the frame that just passed.
  bool take_held(std::vector<std::uint8_t>* out);
  bool holding() const { return held_.has_value(); }
  // A parked frame that is due, or a held one past the hold limit.
  bool pop_due(Clock::time_point now, std::vector<std::uint8_t>* out);
  std::size_t pending() const { return parked_.size() + (held_ ? 1 : 0); }

  FaultCounts counts() const;
  void reset_counts();

private:
  double draw();
  bool take_burst();

  FaultRates rates_;
  std::mt19937_64 rng_{1};
  std::deque<std::pair<Clock::time_point, std::vector<std::uint8_t>>> parked_;  // by due time
  std::optional<std::pair<Clock::time_point, std::vector<std::uint8_t>>> held_;
  std::atomic<std::uint64_t> burst_{0};
  std::atomic<std::uint64_t> dropped_{0}, duplicated_{0}, reordered_{0}, delayed_{0};
};

}  // namespace palvor::board
