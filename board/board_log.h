// The board's record of what it received and answered, for tests and the
// program's printout. Bulk data is only counted here (blocks have their own
// records, board_bulk.h); every other frame is kept with its bytes. Counters are atomics that never reset on overflow of the
// entry list; the entry list keeps the newest `capacity` frames (bytes included)
// so that a long run cannot grow it without bound. All members are thread-safe.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "board/board_session.h"

namespace palvor::board {

struct LogEntry {
  std::uint64_t seq = 0;                        // 0, 1, 2 ... in order of receipt
  std::chrono::steady_clock::time_point time;   // moment of receipt
  std::size_t length = 0;                       // captured length
  std::vector<std::uint8_t> bytes;              // the frame as captured
  Outcome outcome;
  std::vector<std::uint8_t> reply;              // the first frame sent back (empty: none)
};

class FrameLog {
public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit FrameLog(std::size_t capacity = kDefaultCapacity);
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Stores the entry (its seq is assigned here) and returns the seq.
  std::uint64_t record(LogEntry e);
  // Counts a frame without keeping it (bulk data); returns its seq.
  std::uint64_t count_only(const Outcome& o);
  void clear();  // entries and counters

  std::vector<LogEntry> snapshot() const;
  std::uint64_t total() const { return total_.load(std::memory_order_acquire); }
  std::uint64_t count(FrameKind k) const;
  std::uint64_t answered(Answer a) const;
  std::uint64_t evicted() const { return evicted_.load(std::memory_order_acquire); }

  // Waits until count(k) >= n or the limit passes; true when reached.
  bool wait_for(FrameKind k, std::uint64_t n, std::chrono::milliseconds limit) const;

  // Frames that reached the adapter but were not addressed to the board, and
  // capture or send failures; kept by the board loop.
  std::atomic<std::uint64_t> foreign{0};
  std::atomic<std::uint64_t> capture_errors{0};
  std::atomic<std::uint64_t> send_errors{0};

private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<LogEntry> entries_;
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> evicted_{0};
  std::array<std::atomic<std::uint64_t>, kFrameKindCount> kinds_{};
  std::array<std::atomic<std::uint64_t>, kAnswerCount> answers_{};
};

}  // namespace palvor::board
