// When the lock folder cannot be used the open goes ahead without the lock: the
// lock only serialises adapter opening between processes, and failing every
// session because of it would leave the operator without a printer.
#include "link/capture_lock.h"

#include <thread>
#include <utility>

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

namespace {

// Destroys the handle on a thread of its own; the caller joins it. Without a
// thread the handle is destroyed here and now.
template <class Handle>
std::thread CloseBeside(std::unique_ptr<Handle>& handle) {
  if (!handle) return {};
  try {
    return std::thread([h = std::move(handle)]() mutable { h.reset(); });
  } catch (...) {
    handle.reset();
    return {};
  }
}

}  // namespace

void CloseSessionHandlesLocked(std::unique_ptr<platform::PacketSender> batch,
                               std::unique_ptr<platform::Capture> single,
                               std::unique_ptr<platform::Capture> receive) {
  if (!batch && !single && !receive) return;
  platform::NamedLock lock(kCaptureLockName);
  platform::NamedLockGuard guard(lock);
  std::thread a = CloseBeside(batch);
  std::thread b = CloseBeside(single);
  receive.reset();
  if (a.joinable()) a.join();
  if (b.joinable()) b.join();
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
