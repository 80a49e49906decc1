// Single-frame sender: one capture handle opened for sending. A send that fails is
// cured by reopening the adapter and sending again, for at most the timer's
// interval (1000 ms, set by the session). Used under the session's send lock.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/thread_lock.h"
#include "platform/capture.h"

namespace palvor::link {

inline constexpr std::chrono::milliseconds kSmallSendRetryLimit{1000};

class FrameSmallSender {
public:
  FrameSmallSender() = default;
  virtual ~FrameSmallSender();
  FrameSmallSender(const FrameSmallSender&) = delete;
  FrameSmallSender& operator=(const FrameSmallSender&) = delete;

  // Closes an earlier handle, keeps the name and opens; true when a handle exists.
  bool Open(const std::string& adapter);
  void Close();
  // Hands the handle to the caller, who closes it under the capture lock.
  std::unique_ptr<platform::Capture> TakeHandle() { return std::move(handle_); }
  // True when the frame went out.
  bool Send(const std::uint8_t* frame, std::size_t length);

  MyTimer& Timer() { return timer_; }
  bool HasHandle() const { return handle_ != nullptr; }

private:
  bool Reopen();

  std::string adapter_;
  std::unique_ptr<platform::Capture> handle_;
  MyTimer timer_{kSmallSendRetryLimit};
};

}  // namespace palvor::link
