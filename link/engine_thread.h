// The thread of a frame engine (receiver, batch sender) and the parts of its life
// that both engines share: the stop request, the idle pause that a stop or new
// work ends at once, the run loop, and the bounded stop that leaves a thread
// which misses its join behind on the core it co-owns.
//
// An engine keeps the state its thread touches in a Core, shared between the
// engine and the thread. A Core provides:
//   EngineSignal signal;                 stop flag and wake-up
//   bool Step();                         one cycle; true when the thread should pause
//   bool WorkReady() const;              ends a pause early (new work to do)
//   void Finish();                       the thread's last act (closes its handle)
//   std::shared_ptr<Core> Fresh() const; a new core with the same parameters
// When the join times out the thread keeps running on the old core, and the
// engine carries on with Fresh(): nothing of the abandoned thread is ever seen by
// a later session.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "link/thread_lock.h"
#include "platform/thread.h"

namespace palvor::link {

class EngineSignal {
public:
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

  void RequestStop() {
    {
      std::lock_guard<std::mutex> lk(mutex_);
      stop_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
  }
  void ClearStop() { stop_.store(false, std::memory_order_release); }

  // Wakes a pausing thread. The caller has already published the new work; the
  // empty critical section orders that before the waiter's check, so a wake-up
  // is never lost between the waiter's look at the work and its sleep.
  void Wake() {
    { std::lock_guard<std::mutex> lk(mutex_); }
    cv_.notify_all();
  }

  // Sleeps up to the engines' pause, less when stopped or when ready() turns true.
  template <class Ready>
  void Pause(Ready ready) {
    std::unique_lock<std::mutex> lk(mutex_);
    cv_.wait_for(lk, kEnginePause, [&] { return StopRequested() || ready(); });
  }

private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

template <class Core>
class EngineThread {
public:
  EngineThread() : core_(std::make_shared<Core>()) {}
  ~EngineThread() { Stop(); }
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // The core, for callers that hold the owner's lock (no replacement can run).
  Core& core() const { return *core_; }
  // The core, for callers without that lock: a share of it, taken under the small
  // mutex that guards the one replacement (a thread that missed its join).
  std::shared_ptr<Core> Shared() const {
    std::lock_guard<std::mutex> g(replace_mutex_);
    return core_;
  }

  bool Start() {
    core_->signal.ClearStop();
    std::shared_ptr<Core> c = core_;
    return thread_.start([c] { Run(*c); });
  }

  // Asks the thread to stop and waits for it within the engines' stop limit.
  void Stop() {
    if (!thread_.owned()) return;
    core_->signal.RequestStop();
    if (!thread_.join_for(kEngineStopLimit)) {
      std::shared_ptr<Core> fresh = core_->Fresh();
      std::lock_guard<std::mutex> g(replace_mutex_);
      core_ = std::move(fresh);
    }
    core_->signal.ClearStop();
  }

  bool Running() const { return thread_.owned() && !thread_.finished(); }

private:
  static void Run(Core& c) {
    platform::raise_thread_priority();
    while (!c.signal.StopRequested())
      if (c.Step()) c.signal.Pause([&c] { return c.WorkReady(); });
    c.Finish();
  }

  mutable std::mutex replace_mutex_;
  std::shared_ptr<Core> core_;
  platform::Thread thread_;
};

}  // namespace palvor::link
