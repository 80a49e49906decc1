// The two small classes the frame engines and the session share: a recursive lock
// (the session's send and receive locks, the receiver's ring lock) and a millisecond
// timer on the wrapping 32-bit tick. Both satisfy the standard lock/clock idioms so
// that std::lock_guard works on a CThreadLock.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace palvor::link {

// Shared by the engine threads: after this much quiet they pause 1 ms per cycle,
// and an engine thread that has not stopped within the stop limit is left behind.
inline constexpr std::chrono::milliseconds kEngineIdleAfter{200};
inline constexpr std::chrono::milliseconds kEnginePause{1};
inline constexpr std::chrono::milliseconds kEngineStopLimit{2000};

class CThreadLock {
public:
  CThreadLock() = default;
  virtual ~CThreadLock() = default;
  CThreadLock(const CThreadLock&) = delete;
  CThreadLock& operator=(const CThreadLock&) = delete;

  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  // BasicLockable, for std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex m_;  // the same thread may enter again, as with a critical section
};

class MyTimer {
public:
  explicit MyTimer(std::uint32_t interval_ms = 0) : interval_(interval_ms) {}
  explicit MyTimer(std::chrono::milliseconds interval)
      : interval_(static_cast<std::uint32_t>(interval.count())) {}
  virtual ~MyTimer() = default;

  void SetInterval(std::uint32_t ms) { interval_ = ms; }
  std::uint32_t Interval() const { return interval_; }
  void Start() { start_ = platform::tick_now(); }
  void StartAt(platform::Tick t) { start_ = t; }
  platform::Tick StartTick() const { return start_; }
  // More than the interval has passed since Start(), counted across the tick's wrap.
  bool Expired() const { return platform::elapsed_ms(start_) > interval_; }
  bool ExpiredAt(platform::Tick now) const { return platform::elapsed_ms(start_, now) > interval_; }

private:
  std::uint32_t interval_;
  platform::Tick start_ = 0;
};

}  // namespace palvor::link
