// Every opening and closing of an adapter handle in the link happens under the
// machine-wide lock "DrummelWPCAPLock". These helpers take it around the platform's
// openers and around the destruction of a handle. The lock is taken fresh for each
// use (opened, waited for, released), so it is never held across other work.
#pragma once
#include <memory>
#include <string>

#include "platform/capture.h"
#include "platform/send_queue.h"

namespace palvor::link {

inline constexpr const char* kCaptureLockName = "DrummelWPCAPLock";

std::unique_ptr<platform::Capture> OpenCaptureLocked(const platform::CaptureParams& params);
std::unique_ptr<platform::PacketSender> OpenSenderLocked(const std::string& device);

void CloseCaptureLocked(std::unique_ptr<platform::Capture>& handle);
void CloseSenderLocked(std::unique_ptr<platform::PacketSender>& handle);

// Closes a session's three handles under one hold of the lock, side by side.
// Closing an adapter handle returns only once the kernel has retired its socket
// (a wait for every CPU to pass a quiescent point: tens of milliseconds each, far
// more on a loaded machine); three such waits overlap instead of adding up. Null
// handles are skipped. Every handle is closed when it returns.
void CloseSessionHandlesLocked(std::unique_ptr<platform::PacketSender> batch,
                               std::unique_ptr<platform::Capture> single,
                               std::unique_ptr<platform::Capture> receive);

// Parameters of a capture opened only to send single frames.
platform::CaptureParams SendingCaptureParams(const std::string& device);

}  // namespace palvor::link
