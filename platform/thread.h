// Owned worker threads with a cooperative stop and a bounded join.
// A thread that does not finish within the limit is detached and marked
// abandoned (never killed). Code whose thread may be abandoned gives it only
// shared state (shared_ptr), so that it cannot touch an object destroyed later.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace palvor::platform {

class Thread {
public:
  Thread() = default;
  ~Thread() { join_for(std::chrono::milliseconds(5000)); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts f on a new thread. False when a thread is still owned or cannot start.
  template <class F>
  bool start(F&& f) {
    if (t_.joinable()) return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      t_ = std::thread([done, fn = std::forward<F>(f)]() mutable {
        fn();
        done->store(true, std::memory_order_release);
      });
    } catch (...) {
      return false;
    }
    done_ = std::move(done);
    abandoned_ = false;
    return true;
  }

  bool owned() const { return t_.joinable(); }
  bool finished() const { return !done_ || done_->load(std::memory_order_acquire); }
  bool abandoned() const { return abandoned_; }

  // Waits up to limit for the thread to finish (polling every few ms), then joins.
  // On time-out the thread is detached and marked abandoned; returns false.
  bool join_for(std::chrono::milliseconds limit) {
    if (!t_.joinable()) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done_->load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        t_.detach();
        abandoned_ = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t_.join();
    return true;
  }

private:
  std::thread t_;
  std::shared_ptr<std::atomic<bool>> done_;
  bool abandoned_ = false;
};

// Raises the calling thread's scheduling priority where the system permits it;
// silently keeps the normal priority otherwise.
void raise_thread_priority();

}  // namespace palvor::platform
