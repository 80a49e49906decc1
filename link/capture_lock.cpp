// When the lock folder cannot be used the open goes ahead without the lock: the
// lock only serialises adapter opening between processes, and failing every
// session because of it would leave the operator without a printer.
#include "link/capture_lock.h"

#include "platform/named_lock.h"

namespace palvor::link {

std::unique_ptr<platform::Capture> OpenCaptureLocked(const platform::CaptureParams& params) {
  platform::NamedLock lock(kCaptureLockName);
  platform::NamedLockGuard guard(lock);
  try {
    return platform::open_capture(params, nullptr);
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<platform::PacketSender> OpenSenderLocked(const std::string& device) {
  platform::NamedLock lock(kCaptureLockName);
  platform::NamedLockGuard guard(lock);
  try {
    return platform::open_packet_sender(device, nullptr);
  } catch (...) {
    return nullptr;
  }
}

void CloseCaptureLocked(std::unique_ptr<platform::Capture>& handle) {
  if (!handle) return;
  platform::NamedLock lock(kCaptureLockName);
  platform::NamedLockGuard guard(lock);
  handle.reset();
}

void CloseSenderLocked(std::unique_ptr<platform::PacketSender>& handle) {
  if (!handle) return;
  platform::NamedLock lock(kCaptureLockName);
  platform::NamedLockGuard guard(lock);
  handle.reset();
}

platform::CaptureParams SendingCaptureParams(const std::string& device) {
  platform::CaptureParams p;
  p.device = device;
  p.read_timeout_ms = 1;
  p.promiscuous = true;
  p.for_sending = true;
  return p;
}

}  // namespace palvor::link
