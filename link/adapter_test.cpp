// Runs on the caller's thread; the queue is built once and transmitted repeatedly.
// Time stamps start at 20 us and rise by 20 us per frame (unused: transmission is
// not synchronised). A non-positive repetition count transmits nothing.
#include "link/adapter_test.h"

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "link/capture_lock.h"
#include "link/frame_big_sender.h"

namespace palvor::link {

int TestAdapterThroughput(const std::string& adapter, int repetitions) {
  if (adapter.empty()) return -1;
  std::unique_ptr<platform::PacketSender> sender = OpenSenderLocked(adapter);
  if (!sender) return -1;

  std::unique_ptr<platform::SendQueue> queue;
  try {
    queue = std::make_unique<platform::SendQueue>(kBatchMemSize);
    const std::vector<std::uint8_t> zeros(kBatchFrameBytes, 0);
    std::uint32_t sec = 0, usec = 20;
    for (std::uint32_t i = 0; i < kBatchFrames; ++i) {
      if (!queue->queue(zeros.data(), zeros.size(), sec, usec)) throw std::bad_alloc();
      usec += 20;
      if (usec >= 1000000u) {
        ++sec;
        usec -= 1000000u;
      }
    }
  } catch (...) {
    CloseSenderLocked(sender);
    return -1;
  }

  static const std::array<std::uint8_t, kPreFrameBytes> kZeroFrame{};
  int shorts = 0;
  for (int r = 0; r < repetitions; ++r) {
    if (!sender->send(kZeroFrame.data(), kZeroFrame.size())) {
      CloseSenderLocked(sender);
      sender = OpenSenderLocked(adapter);
      if (!sender) return -1;
    }
    if (sender->transmit(*queue) < queue->bytes()) {
      ++shorts;
      CloseSenderLocked(sender);
      sender = OpenSenderLocked(adapter);
      if (!sender) return -1;
    }
  }
  queue.reset();
  CloseSenderLocked(sender);
  return shorts;
}

}  // namespace palvor::link
