// SendQueue: frames kept back to back in one buffer sized at construction, with
// the same memory accounting as the capture driver's queues (16 bytes a frame).
#include "platform/send_queue.h"

#include <cstring>

namespace palvor::platform {

SendQueue::SendQueue(std::size_t memsize) : memsize_(memsize) {
  data_.reserve(memsize);
}

bool SendQueue::queue(const std::uint8_t* frame, std::size_t len, std::uint32_t, std::uint32_t) {
  if (frame == nullptr || len == 0 || used_ + kFrameHeader + len > memsize_) return false;
  offsets_.push_back(data_.size());
  lengths_.push_back(static_cast<std::uint32_t>(len));
  data_.insert(data_.end(), frame, frame + len);
  used_ += kFrameHeader + len;
  frame_bytes_ += len;
  return true;
}

void SendQueue::clear() {
  data_.clear();
  offsets_.clear();
  lengths_.clear();
  used_ = 0;
  frame_bytes_ = 0;
}

}  // namespace palvor::platform
