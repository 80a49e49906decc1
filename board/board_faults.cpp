// Fault gates: four draws per frame from a seeded generator, a queue of parked
// frames ordered by due time and one held frame for reordering.
#include "board/board_faults.h"

#include <algorithm>

namespace palvor::board {

// The one delay value serves both directions as delay_by; the seed is not part of the rates.
FaultRates rates_in(const FaultPlan& p) {
  return FaultRates{p.drop_in, p.duplicate_in, p.reorder_in, p.delay_in, p.delay};
}

FaultRates rates_out(const FaultPlan& p) {
  return FaultRates{p.drop_out, p.duplicate_out, p.reorder_out, p.delay_out, p.delay};
}

void FaultGate::configure(const FaultRates& rates, std::uint64_t seed) {
  rates_ = rates;
  rng_.seed(seed);
}

// Shifting off 11 of the 64 bits keeps 53, a double's precision, so each value is exact and 1.0 is
// never reached.
double FaultGate::draw() {
  // 53 random bits in [0, 1).
  return static_cast<double>(rng_() >> 11) * 0x1.0p-53;
}

bool FaultGate::take_burst() {
  // Decrements only a nonzero count; if another thread changes burst_ in between,
  // compare_exchange_weak reloads left and the loop retries, so two callers cannot both take the
  // last frame.
  std::uint64_t left = burst_.load(std::memory_order_acquire);
  while (left != 0 && !burst_.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
  }
  return left != 0;
}

FaultGate::Decision FaultGate::decide(bool can_hold) {
  // All four draws come before any decision, so a dropped frame uses four numbers just like a
  // passed one.
  const double drop = draw();
  const double delay = draw();
  const double reorder = draw();
  const double duplicate = draw();
  Decision d;
  // A drop returns before the duplicate test, so a dropped frame is never also duplicated.
  if (take_burst() || drop < rates_.drop) {
    d.fate = Fate::kDrop;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return d;
  }
  // Delay wins over reorder; a frame is held only when the caller allows it and none is held yet,
  // since held_ has room for one.
  if (delay < rates_.delay) {
    d.fate = Fate::kDelay;
    delayed_.fetch_add(1, std::memory_order_relaxed);
  } else if (reorder < rates_.reorder && can_hold && !held_) {
    d.fate = Fate::kHold;
    reordered_.fetch_add(1, std::memory_order_relaxed);
  }
  // Duplication is tested apart from the fate, so a delayed or held frame can also be duplicated.
  if (duplicate < rates_.duplicate) {
    d.duplicate = true;
    duplicated_.fetch_add(1, std::memory_order_relaxed);
  }
  return d;
}

void FaultGate::park(std::span<const std::uint8_t> frame, Clock::time_point due) {
  // upper_bound places the frame after those with the same due time, so frames due together leave
  // in arrival order.
  auto at = std::upper_bound(parked_.begin(), parked_.end(), due,
                             [](Clock::time_point t, const auto& p) { return t < p.first; });
  parked_.emplace(at, due, std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

void FaultGate::hold(std::span<const std::uint8_t> frame, Clock::time_point now) {
  held_.emplace(now, std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

bool FaultGate::take_held(std::vector<std::uint8_t>* out) {
  if (!held_) return false;
  *out = std::move(held_->second);
  held_.reset();
  return true;
}

bool FaultGate::pop_due(Clock::time_point now, std::vector<std::uint8_t>* out) {
  // A held frame past the hold limit is released before any parked frame.
  if (held_ && now - held_->first >= kReorderHoldLimit) return take_held(out);
  if (parked_.empty() || parked_.front().first > now) return false;
  *out = std::move(parked_.front().second);
  parked_.pop_front();
  return true;
}

FaultCounts FaultGate::counts() const {
  return FaultCounts{dropped_.load(std::memory_order_relaxed), duplicated_.load(std::memory_order_relaxed),
                     reordered_.load(std::memory_order_relaxed), delayed_.load(std::memory_order_relaxed)};
}

void FaultGate::reset_counts() {
  dropped_.store(0, std::memory_order_relaxed);
  duplicated_.store(0, std::memory_order_relaxed);
  reordered_.store(0, std::memory_order_relaxed);
  delayed_.store(0, std::memory_order_relaxed);
}

}  // namespace palvor::board
