// The ready flags are the only hand-over between the filler and the thread: the
// filler writes a buffer's queue and count, then publishes it with a release store
// of ready = 1; the thread destroys the queue, zeroes the count and gives the
// buffer back with a release store of ready = 0. Neither side touches a buffer it
// does not own. All three buffers are reset whenever the sender is opened or closed,
// so nothing of an earlier session is ever transmitted in a later one.
#include "link/frame_big_sender.h"

#include <array>
#include <condition_variable>
#include <mutex>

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
  std::atomic<bool> stop{false};
  std::array<Buffer, kBatchBuffers> buffers;
  std::atomic<int> tx{0};  // transmit cursor (the thread's)
  int fill = 0;            // fill cursor (the senders')
  std::uint8_t synchronised = 0;
  std::uint32_t ts_step_us = kBatchTimeStepUs;
  std::atomic<std::uint8_t> busy{0};
  std::atomic<std::uint8_t> resend{1};
  int short_count = 0;
  platform::Tick last_full = 0;

  std::mutex wake_mutex;
  std::condition_variable wake;

  static int Next(int i) { return (i + 1) % kBatchBuffers; }

  void Reset() {
    for (Buffer& b : buffers) {
      b.queue.reset();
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
    wake.notify_all();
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
      return platform::elapsed_ms(last_full) > static_cast<std::uint32_t>(kEngineIdleAfter.count());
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
      b.queue.reset();
      b.count = 0;
      b.ready.store(0, std::memory_order_release);
      t = Next(t);
      tx.store(t, std::memory_order_release);
      if (!buffers[t].ready.load(std::memory_order_acquire)) break;
    }
    busy.store(0, std::memory_order_release);
    return !handle;
  }

  void Pause() {
    std::unique_lock<std::mutex> lk(wake_mutex);
    wake.wait_for(lk, kEnginePause, [this] {
      return stop.load(std::memory_order_acquire) ||
             buffers[tx.load(std::memory_order_acquire)].ready.load(std::memory_order_acquire);
    });
  }

  void RequestStop() {
    {
      std::lock_guard<std::mutex> lk(wake_mutex);
      stop.store(true, std::memory_order_release);
    }
    wake.notify_all();
  }

  static void Run(const std::shared_ptr<Core>& c) {
    platform::raise_thread_priority();
    while (!c->stop.load(std::memory_order_acquire))
      if (c->Step()) c->Pause();
    c->busy.store(0, std::memory_order_release);
    c->CloseSender();
  }
};

FrameBigSender::FrameBigSender() : core_(std::make_shared<Core>()) {}

FrameBigSender::~FrameBigSender() { Close(); }

void FrameBigSender::StopThread() {
  if (!thread_.owned()) return;
  core_->RequestStop();
  if (!thread_.join_for(kEngineStopLimit)) {
    auto fresh = std::make_shared<Core>();
    std::lock_guard<std::mutex> g(core_mutex_);
    fresh->adapter = core_->adapter;
    fresh->resend.store(core_->resend.load());
    fresh->wait_limit_ms.store(core_->wait_limit_ms.load());
    core_ = std::move(fresh);
  }
  core_->stop.store(false, std::memory_order_release);
}

bool FrameBigSender::OpenHandle(const std::string& adapter) {
  StopThread();
  Core& c = *core_;
  c.CloseSender();
  c.adapter = adapter;
  c.synchronised = 0;
  c.ts_step_us = kBatchTimeStepUs;
  c.wait_limit_ms.store(static_cast<std::uint32_t>(kBatchBufferWait.count()));
  c.Reset();
  c.last_full = platform::tick_now();
  c.OpenSender();
  return c.handle != nullptr;
}

bool FrameBigSender::Open(const std::string& adapter) {
  if (!OpenHandle(adapter)) return false;
  std::shared_ptr<Core> c = core_;
  return thread_.start([c] { Core::Run(c); });
}

void FrameBigSender::Close() {
  StopThread();
  core_->CloseSender();
  core_->Reset();
}

bool FrameBigSender::Queue(const std::uint8_t* frame, std::size_t length,
                           const std::atomic<bool>* abort) {
  if (frame == nullptr || length == 0 || length > kBatchFrameBytes) return false;
  Core& c = *core_;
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
  Core& c = *core_;
  Core::Buffer& b = c.buffers[c.fill];
  if (!b.ready.load(std::memory_order_acquire) && b.count > 0) c.HandOver();
}

bool FrameBigSender::Step() { return core_->Step(); }

bool FrameBigSender::Busy() const {
  std::lock_guard<std::mutex> g(core_mutex_);
  return core_->busy.load(std::memory_order_acquire) != 0;
}
void FrameBigSender::SetResend(bool on) {
  std::lock_guard<std::mutex> g(core_mutex_);
  core_->resend.store(on ? 1 : 0, std::memory_order_release);
}
bool FrameBigSender::Resend() const {
  std::lock_guard<std::mutex> g(core_mutex_);
  return core_->resend.load(std::memory_order_acquire) != 0;
}
void FrameBigSender::SetWaitLimit(std::chrono::milliseconds limit) {
  core_->wait_limit_ms.store(static_cast<std::uint32_t>(limit.count()), std::memory_order_relaxed);
}

bool FrameBigSender::Running() const { return thread_.owned() && !thread_.finished(); }
bool FrameBigSender::HasHandle() const { return core_->has_handle.load(std::memory_order_acquire); }
int FrameBigSender::FillIndex() const { return core_->fill; }
int FrameBigSender::TransmitIndex() const { return core_->tx.load(std::memory_order_acquire); }
bool FrameBigSender::BufferReady(int i) const {
  return i >= 0 && i < kBatchBuffers && core_->buffers[i].ready.load(std::memory_order_acquire) != 0;
}
std::uint32_t FrameBigSender::BufferCount(int i) const {
  return (i >= 0 && i < kBatchBuffers) ? core_->buffers[i].count : 0;
}

}  // namespace palvor::link
