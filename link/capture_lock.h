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

// Parameters of a capture opened only to send single frames.
platform::CaptureParams SendingCaptureParams(const std::string& device);

}  // namespace palvor::link
