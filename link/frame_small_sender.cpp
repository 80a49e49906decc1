// The first attempt goes out on the handle as it is; every retry closes and reopens
// the adapter, with a 1 ms pause between retries so a dead adapter does not spin.
#include "link/frame_small_sender.h"

#include "link/capture_lock.h"

namespace palvor::link {

FrameSmallSender::~FrameSmallSender() { Close(); }

bool FrameSmallSender::Open(const std::string& adapter) {
  CloseCaptureLocked(handle_);
  adapter_ = adapter;
  if (adapter_.empty()) return false;
  handle_ = OpenCaptureLocked(SendingCaptureParams(adapter_));
  return handle_ != nullptr;
}

void FrameSmallSender::Close() { CloseCaptureLocked(handle_); }

bool FrameSmallSender::Reopen() {
  CloseCaptureLocked(handle_);
  if (adapter_.empty()) return false;
  handle_ = OpenCaptureLocked(SendingCaptureParams(adapter_));
  return handle_ != nullptr;
}

bool FrameSmallSender::Send(const std::uint8_t* frame, std::size_t length) {
  if (frame == nullptr || length == 0 || length > static_cast<std::size_t>(platform::kSnapLen))
    return false;
  if (!handle_) {
    Reopen();
    return false;
  }
  timer_.Start();
  if (handle_->inject(frame, length)) return true;
  for (;;) {
    if (Reopen() && handle_->inject(frame, length)) return true;
    if (timer_.Expired()) return false;
    platform::sleep_ms(1);
  }
}

}  // namespace palvor::link
