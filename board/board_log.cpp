// FrameLog: a mutex around a bounded deque for the entries, atomics for the counters.
#include "board/board_log.h"

#include <thread>

namespace palvor::board {

// A capacity of 0 is raised to 1, so the deque can always hold the newest entry.
FrameLog::FrameLog(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

// seq is read from total_ under the mutex and total_ is bumped last, so entries stored here
// receive consecutive seq values in storage order.
std::uint64_t FrameLog::record(LogEntry e) {
  std::lock_guard<std::mutex> lock(mu_);
  e.seq = total_.load(std::memory_order_relaxed);
  const std::uint64_t seq = e.seq;
  // The answer is counted before the frame: a reader that sees the frame sees its answer.
  if (e.outcome.answer != Answer::kNone)
    answers_[static_cast<std::size_t>(e.outcome.answer)].fetch_add(1, std::memory_order_acq_rel);
  kinds_[static_cast<std::size_t>(e.outcome.kind)].fetch_add(1, std::memory_order_acq_rel);
  // Drops the oldest entry when full, so the deque never exceeds capacity_; evicted_ keeps the
  // running number dropped.
  if (entries_.size() == capacity_) {
    entries_.pop_front();
    evicted_.fetch_add(1, std::memory_order_acq_rel);
  }
  entries_.push_back(std::move(e));
  total_.fetch_add(1, std::memory_order_acq_rel);
  return seq;
}

// Takes no lock and stores no entry. fetch_add returns the value before the increment, and that
// value is this frame's seq.
std::uint64_t FrameLog::count_only(const Outcome& o) {
  if (o.answer != Answer::kNone) answers_[static_cast<std::size_t>(o.answer)].fetch_add(1, std::memory_order_acq_rel);
  kinds_[static_cast<std::size_t>(o.kind)].fetch_add(1, std::memory_order_acq_rel);
  return total_.fetch_add(1, std::memory_order_acq_rel);
}

// Besides the entries and the kind and answer counters, this also zeroes the board loop's foreign,
// capture_errors and send_errors.
void FrameLog::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  total_.store(0, std::memory_order_release);
  evicted_.store(0, std::memory_order_release);
  for (auto& k : kinds_) k.store(0, std::memory_order_release);
  for (auto& a : answers_) a.store(0, std::memory_order_release);
  foreign.store(0, std::memory_order_release);
  capture_errors.store(0, std::memory_order_release);
  send_errors.store(0, std::memory_order_release);
}

// Copies the entries under the lock, so the caller gets a consistent list while recording goes on.
std::vector<LogEntry> FrameLog::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {entries_.begin(), entries_.end()};
}

std::uint64_t FrameLog::count(FrameKind k) const {
  return kinds_[static_cast<std::size_t>(k)].load(std::memory_order_acquire);
}

std::uint64_t FrameLog::answered(Answer a) const {
  return answers_[static_cast<std::size_t>(a)].load(std::memory_order_acquire);
}

// Polls every 2 ms instead of waiting on a condition. A count already reached returns true even
// with a zero limit.
bool FrameLog::wait_for(FrameKind k, std::uint64_t n, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (count(k) < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace palvor::board
