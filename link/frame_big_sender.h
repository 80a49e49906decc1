// Batch sender: bulk-data frames are collected into three queue buffers of up to
// 4,416 frames each, handed to a transmit thread buffer by buffer. The filling side
// (one message sender at a time, under the session's send lock) owns the buffer at
// the fill cursor until it marks it ready; the thread owns a ready buffer until it
// clears the flag. Each transmission is preceded by a 60-byte frame of zeros.
// A short transmission is sent again (resend flag set) or dropped (flag clear);
// after the third the adapter is reopened.
//
// As with the receiver, the thread's state is a shared Core the thread co-owns, and
// Step() is one cycle of the thread so tests can drive it over a fake sender.
// Everything but Busy(), Resend() and SetResend() is called under the session's send
// lock; those three are called without it, so the one place that replaces the core
// (a thread that missed its join) and they share a small mutex.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/send_queue.h"
#include "platform/thread.h"

namespace palvor::link {

inline constexpr int kBatchBuffers = 3;
inline constexpr std::uint32_t kBatchFrames = 4416;
inline constexpr std::size_t kBatchFrameBytes = 1514;
inline constexpr std::size_t kBatchMemSize =
    kBatchFrames * (kBatchFrameBytes + platform::SendQueue::kFrameHeader);
static_assert(kBatchMemSize == 6756480);
inline constexpr std::size_t kPreFrameBytes = 60;
inline constexpr std::chrono::milliseconds kBatchBufferWait{500};
inline constexpr std::uint32_t kBatchTimeStepUs = 15;
inline constexpr int kShortTransmissionsBeforeReopen = 3;

class FrameBigSender {
public:
  FrameBigSender();
  virtual ~FrameBigSender();
  FrameBigSender(const FrameBigSender&) = delete;
  FrameBigSender& operator=(const FrameBigSender&) = delete;

  // Stops a running thread, closes an earlier handle, resets the three buffers,
  // opens the adapter for sending and starts the transmit thread. True when a
  // handle exists.
  bool Open(const std::string& adapter);
  // The same without starting the thread (the caller drives Step()).
  bool OpenHandle(const std::string& adapter);
  // Stops the thread (bounded join), closes the handle, resets the three buffers.
  void Close();

  // Appends one frame to the buffer at the fill cursor; the 4,416th frame hands the
  // buffer to the thread. False when the buffer stays with the thread for the wait
  // limit, or the frame or the queue memory cannot be had. The wait for the buffer
  // also ends (false) as soon as *abort is set.
  bool Queue(const std::uint8_t* frame, std::size_t length,
             const std::atomic<bool>* abort = nullptr);
  // Hands the buffer at the fill cursor to the thread when it holds frames.
  void Flush();

  // One cycle of the transmit thread; true when the thread should pause 1 ms.
  bool Step();

  bool Busy() const;
  void SetResend(bool on);
  bool Resend() const;
  void SetWaitLimit(std::chrono::milliseconds limit);

  // Inspection.
  bool Running() const;
  bool HasHandle() const;
  int FillIndex() const;
  int TransmitIndex() const;
  bool BufferReady(int i) const;
  std::uint32_t BufferCount(int i) const;

  struct Core;

private:
  void StopThread();

  mutable std::mutex core_mutex_;  // guards replacing core_ against the lock-free readers
  std::shared_ptr<Core> core_;
  platform::Thread thread_;
};

}  // namespace palvor::link
