// The handshakes run on the caller's thread holding both session locks. Before the
// open request goes out, the control reader is drained, so that a reply left over
// from an earlier session (or captured before this request) cannot be taken for
// the answer to this one. Loops poll the control reader with 1 ms pauses; the time
// limits run on the platform's 32-bit tick. A close first raises the closing flag,
// which ends every wait of the message layer, then takes the locks.
#include "link/printer_socket.h"

#include <mutex>

#include "link/capture_lock.h"

namespace palvor::link {

CPrinterSocket::CPrinterSocket() {
  small_sender_.Timer().SetInterval(static_cast<std::uint32_t>(kSmallSendRetryLimit.count()));
}

CPrinterSocket::~CPrinterSocket() {
  try {
    Close();
    std::lock_guard<CThreadLock> s(send_lock_);
    std::lock_guard<CThreadLock> r(receive_lock_);
    StopEngines();
  } catch (...) {
  }
  ReleasePort();
}

bool CPrinterSocket::ReservePort() {
  if (slot_.slot() != 0) return true;
  slot_ = platform::PortSlot::reserve();
  return slot_.slot() != 0;
}

void CPrinterSocket::ReleasePort() { slot_.release(); }

Acceptance CPrinterSocket::AcceptFor(Expect expect, std::uint8_t tag) const {
  Acceptance a;
  a.host_mac = host_mac_;
  a.host_port = HostPort();
  a.printer_port = printer_port_;
  a.expect = expect;
  a.tag = tag;
  return a;
}

// Both engine threads stop first; then the three adapter handles close together
// (see CloseSessionHandlesLocked), and the engines drop what is left.
void CPrinterSocket::StopEngines() {
  CloseSessionHandlesLocked(big_sender_.StopAndTakeHandle(), small_sender_.TakeHandle(),
                            receiver_.StopAndTakeHandle());
  big_sender_.Close();
  small_sender_.Close();
  receiver_.Close();
}

bool CPrinterSocket::SendControl() {
  return small_sender_.Send(send_frame_.data(), kControlFrameBytes);
}

bool CPrinterSocket::Open(const char* adapter, std::uint64_t host_mac, std::uint64_t printer_mac,
                          std::uint32_t host_ip, std::uint32_t printer_ip) {
  if (HostPort() == 0 || IsOpen() || adapter == nullptr || adapter[0] == '\0') return false;
  std::lock_guard<CThreadLock> s(send_lock_);
  std::lock_guard<CThreadLock> r(receive_lock_);
  if (IsOpen()) return false;

  adapter_ = adapter;
  host_mac_ = host_mac & 0xFFFFFFFFFFFFull;
  printer_port_ = 0;
  WriteFrameTemplate(SendFrame(), host_mac, printer_mac, host_ip, printer_ip, HostPort());

  const bool engines =
      (engine_threads_ ? big_sender_.Open(adapter_) : big_sender_.OpenHandle(adapter_)) &&
      small_sender_.Open(adapter_) &&
      (engine_threads_ ? receiver_.Open(adapter_, true, printer_mac)
                       : receiver_.OpenHandle(adapter_, true, printer_mac));
  if (!engines) {
    StopEngines();
    return false;
  }

  receiver_.WaitCaptureIdle(kOpenDrainLimit);
  receiver_.Drain(ReaderId::Control);

  BuildOpenRequest(SendFrame());
  MyTimer give_up(kOpenGiveUp);
  MyTimer resend(kOpenResendInterval);
  give_up.Start();
  resend.Start();
  SendControl();
  const Acceptance accept = AcceptFor(Expect::OpenReply);
  for (;;) {
    const int n = receiver_.ReadControl(control_buffer_.data(), control_buffer_.size());
    if (n > 0 && AcceptFrame(control_buffer_.data(), static_cast<std::size_t>(n), accept)) {
      printer_port_ = control_buffer_[fo::kP3];
      SetPrinterPort(SendFrame(), printer_port_);
      open_.store(1, std::memory_order_release);
      return true;
    }
    if (give_up.Expired()) {
      StopEngines();
      adapter_.clear();
      return false;
    }
    if (resend.Expired()) {
      resend.Start();
      SendControl();
    }
    if (n <= 0) platform::sleep_ms(1);
  }
}

void CPrinterSocket::Close() {
  if (!IsOpen()) return;
  // Ends the waits of a sender or receiver that holds a lock, so the close gets it.
  closing_.store(true, std::memory_order_release);
  struct ClearClosing {
    std::atomic<bool>& flag;
    ~ClearClosing() { flag.store(false, std::memory_order_release); }
  } clear_closing{closing_};
  std::lock_guard<CThreadLock> s(send_lock_);
  std::lock_guard<CThreadLock> r(receive_lock_);
  if (!IsOpen()) return;
  open_.store(0, std::memory_order_release);

  BuildCloseRequest(SendFrame());
  SendControl();
  MyTimer wait(kCloseReplyWait);
  wait.Start();
  const Acceptance accept = AcceptFor(Expect::CloseReply);
  for (;;) {
    const int n = receiver_.ReadControl(control_buffer_.data(), control_buffer_.size());
    if (n > 0 && AcceptFrame(control_buffer_.data(), static_cast<std::size_t>(n), accept)) break;
    if (wait.Expired()) {
      SendControl();
      break;
    }
    if (n <= 0) platform::sleep_ms(1);
  }
  StopEngines();
  adapter_.clear();
}

}  // namespace palvor::link
