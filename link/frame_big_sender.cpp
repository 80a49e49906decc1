// The ready flags are the only hand-over between the filler and the thread: the
// filler writes a buffer's queue and count, then publishes it with a release store
// of ready = 1; the thread empties the queue, zeroes the count and gives the
// buffer back with a release store of ready = 0. Neither side touches a buffer it
// does not own. All three buffers are reset whenever the sender is opened or closed,
// so nothing of an earlier session is ever transmitted in a later one.
//
// Between transmissions the thread waits on its signal, which a hand-over wakes
// at once: it neither spins nor sleeps past new work while traffic flows, and the
// wait never lasts more than the engines' 1 ms pause. A buffer's queue memory is
// kept for the next fill (emptied, not freed), so a steady stream of blocks
// allocates nothing after the first three.
#include "link/frame_big_sender.h"

#include <array>

#include "link/capture_lock.h"
#include "link/thread_lock.h"

namespace palvor::link {

struct FrameBigSender::Core {
  struct Buffer {
    std::atomic<std::uint8_t> ready{0};  // 1: owned by the thread
    std::uint32_t count = 0;
    std::unique_ptr<platform::SendQueue> queue;  // created on the first frame
  };

  std::string adapter;
  std::unique_ptr<platform::PacketSender> handle;  // the thread's while it runs
  std::atomic<bool> has_handle{false};
  std::atomic<std::uint32_t> wait_limit_ms{static_cast<std::uint32_t>(kBatchBufferWait.count())};
  std::uint32_t ts_sec = 0;  // time stamp of the frame being queued
  std::uint32_t ts_usec = 0;
  EngineSignal signal;
  std::array<Buffer, kBatchBuffers> buffers;
  std::atomic<int> tx{0};  // transmit cursor (the thread's)
  int fill = 0;            // fill cursor (the senders')
  std::uint8_t synchronised = 0;
  std::uint32_t ts_step_us = kBatchTimeStepUs;
  std::atomic<std::uint8_t> busy{0};
  std::atomic<std::uint8_t> resend{1};
  int short_count = 0;
  platform::Tick last_full = 0;

  static int Next(int i) { return (i + 1) % kBatchBuffers; }

  // Empties all three buffers. With release set their queue memory goes too
  // (close); otherwise it is kept for the next fill (open).
  void Reset(bool release) {
    for (Buffer& b : buffers) {
      if (release)
        b.queue.reset();
      else if (b.queue)
        b.queue->clear();
      b.count = 0;
      b.ready.store(0, std::memory_order_release);
    }
    fill = 0;
    tx.store(0, std::memory_order_release);
    ts_sec = ts_usec = 0;
    busy.store(0, std::memory_order_release);
    short_count = 0;
  }

  void OpenSender() {
    CloseSender();
    if (adapter.empty()) return;
    handle = OpenSenderLocked(adapter);
    has_handle.store(handle != nullptr, std::memory_order_release);
  }

  void CloseSender() {
    has_handle.store(false, std::memory_order_release);
    CloseSenderLocked(handle);
  }

  void HandOver() {
    buffers[fill].ready.store(1, std::memory_order_release);
    fill = Next(fill);
    ts_sec = ts_usec = 0;
    signal.Wake();
  }

  bool Step() {
    if (!handle) {
      busy.store(0, std::memory_order_release);
      OpenSender();
      return true;
    }
    int t = tx.load(std::memory_order_relaxed);
    if (!buffers[t].ready.load(std::memory_order_acquire)) {
      busy.store(0, std::memory_order_release);
      return true;  // nothing to send: wait for a hand-over
    }
    busy.store(1, std::memory_order_release);
    static const std::array<std::uint8_t, kPreFrameBytes> kZeroFrame{};
    for (;;) {
      Buffer& b = buffers[t];
      if (!handle) break;
      if (!handle->send(kZeroFrame.data(), kZeroFrame.size())) {
        OpenSender();
        break;
      }
      const std::size_t want = b.queue ? b.queue->bytes() : 0;
      const std::size_t sent = b.queue ? handle->transmit(*b.queue) : 0;
      if (sent < want) {
        if (++short_count >= kShortTransmissionsBeforeReopen) {
          short_count = 0;
          OpenSender();
        }
        if (resend.load(std::memory_order_acquire)) break;  // the same queue goes out next cycle
      } else {
        last_full = platform::tick_now();
      }
      if (b.queue) b.queue->clear();
      b.count = 0;
      b.ready.store(0, std::memory_order_release);
      t = Next(t);
      tx.store(t, std::memory_order_release);
      if (!buffers[t].ready.load(std::memory_order_acquire)) break;
    }
    busy.store(0, std::memory_order_release);
    return !handle;
  }

  // A ready buffer ends the pause, unless the adapter is gone: then the pause
  // spaces the reopening attempts.
  bool WorkReady() const {
    return has_handle.load(std::memory_order_acquire) &&
           buffers[tx.load(std::memory_order_acquire)].ready.load(std::memory_order_acquire) != 0;
  }

  // The handle stays with the core: the owner closes it after the join, or the
  // core's end does when the thread was left behind.
  void Finish() { busy.store(0, std::memory_order_release); }

  ~Core() { CloseSender(); }

  std::shared_ptr<Core> Fresh() const {
    auto fresh = std::make_shared<Core>();
    fresh->adapter = adapter;
    fresh->resend.store(resend.load());
    fresh->wait_limit_ms.store(wait_limit_ms.load());
    return fresh;
  }
};

FrameBigSender::FrameBigSender() = default;

FrameBigSender::~FrameBigSender() { Close(); }

bool FrameBigSender::OpenHandle(const std::string& adapter) {
  engine_.Stop();
  Core& c = engine_.core();
  c.CloseSender();
  c.adapter = adapter;
  c.synchronised = 0;
  c.ts_step_us = kBatchTimeStepUs;
  c.wait_limit_ms.store(static_cast<std::uint32_t>(kBatchBufferWait.count()));
  c.Reset(false);
  c.last_full = platform::tick_now();
  c.OpenSender();
  return c.handle != nullptr;
}

bool FrameBigSender::Open(const std::string& adapter) {
  return OpenHandle(adapter) && engine_.Start();
}

std::unique_ptr<platform::PacketSender> FrameBigSender::StopAndTakeHandle() {
  engine_.Stop();
  Core& c = engine_.core();
  c.has_handle.store(false, std::memory_order_release);
  return std::move(c.handle);
}

void FrameBigSender::Close() {
  engine_.Stop();
  engine_.core().CloseSender();
  engine_.core().Reset(true);
}

bool FrameBigSender::Queue(const std::uint8_t* frame, std::size_t length,
                           const std::atomic<bool>* abort) {
  if (frame == nullptr || length == 0 || length > kBatchFrameBytes) return false;
  Core& c = engine_.core();
  Core::Buffer& b = c.buffers[c.fill];
  if (b.ready.load(std::memory_order_acquire)) {
    const std::uint32_t limit = c.wait_limit_ms.load(std::memory_order_relaxed);
    if (limit == 0) return false;
    MyTimer t(limit);
    t.Start();
    while (b.ready.load(std::memory_order_acquire)) {
      if (t.Expired()) return false;
      if (abort != nullptr && abort->load(std::memory_order_acquire)) return false;
      platform::sleep_ms(1);
    }
  }
  if (b.count == 0) {
    try {
      if (b.queue)
        b.queue->clear();
      else
        b.queue = std::make_unique<platform::SendQueue>(kBatchMemSize);
    } catch (...) {
      b.queue.reset();
      return false;
    }
  }
  if (!b.queue || !b.queue->queue(frame, length, c.ts_sec, c.ts_usec)) return false;
  ++b.count;
  if (b.count >= kBatchFrames) {
    c.HandOver();
  } else {
    c.ts_usec += c.ts_step_us;
    if (c.ts_usec >= 1000000u) {
      c.ts_sec += c.ts_usec / 1000000u;
      c.ts_usec %= 1000000u;
    }
  }
  return true;
}

void FrameBigSender::Flush() {
  Core& c = engine_.core();
  Core::Buffer& b = c.buffers[c.fill];
  if (!b.ready.load(std::memory_order_acquire) && b.count > 0) c.HandOver();
}

bool FrameBigSender::Step() { return engine_.core().Step(); }

bool FrameBigSender::Busy() const {
  return engine_.Shared()->busy.load(std::memory_order_acquire) != 0;
}
void FrameBigSender::SetResend(bool on) {
  engine_.Shared()->resend.store(on ? 1 : 0, std::memory_order_release);
}
bool FrameBigSender::Resend() const {
  return engine_.Shared()->resend.load(std::memory_order_acquire) != 0;
}
void FrameBigSender::SetWaitLimit(std::chrono::milliseconds limit) {
  engine_.core().wait_limit_ms.store(static_cast<std::uint32_t>(limit.count()), std::memory_order_relaxed);
}

bool FrameBigSender::Running() const { return engine_.Running(); }
bool FrameBigSender::HasHandle() const {
  return engine_.core().has_handle.load(std::memory_order_acquire);
}
int FrameBigSender::FillIndex() const { return engine_.core().fill; }
int FrameBigSender::TransmitIndex() const { return engine_.core().tx.load(std::memory_order_acquire); }
bool FrameBigSender::BufferReady(int i) const {
  return i >= 0 && i < kBatchBuffers &&
         engine_.core().buffers[i].ready.load(std::memory_order_acquire) != 0;
}
std::uint32_t FrameBigSender::BufferCount(int i) const {
  return (i >= 0 && i < kBatchBuffers) ? engine_.core().buffers[i].count : 0;
}

}  // namespace palvor::link
