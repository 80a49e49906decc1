// Batch sender: bulk-data frames are collected into three queue buffers of up to
// 4,416 frames each, handed to a transmit thread buffer by buffer. The filling side
// (one message sender at a time, under the session's send lock) owns the buffer at
// the fill cursor until it marks it ready; the thread owns a ready buffer until it
// clears the flag. Each transmission is preceded by a 60-byte frame of zeros.
// A short transmission is sent again (resend flag set) or dropped (flag clear);
// after the third the adapter is reopened.
//
// As with the receiver, the thread's state is a Core the thread co-owns (see
// engine_thread.h), and Step() is one cycle of the thread so tests can drive it
// over a fake sender. Everything but Busy(), Resend() and SetResend() is called
// under the session's send lock; those three are called without it and take their
// share of the core under the engine's replacement mutex.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/engine_thread.h"
#include "platform/send_queue.h"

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
  // Stops the thread and hands its adapter handle to the caller, who closes it
  // under the capture lock (the session closes its three handles together).
  // Close() afterwards resets the buffers.
  std::unique_ptr<platform::PacketSender> StopAndTakeHandle();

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
  EngineThread<Core> engine_;
};

}  // namespace palvor::link
