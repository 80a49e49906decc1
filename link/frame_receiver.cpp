// The thread fills the slot at the write cursor before taking the ring lock to
// advance it; readers never read the slot at the write cursor, so the copy in and
// the copies out never touch the same slot at once. The idle pause is a real-time
// wait on a condition variable that a stop request wakes.
#include "link/frame_receiver.h"

#include <algorithm>
#include <cstring>

#include "link/capture_lock.h"

namespace palvor::link {

struct FrameReceiver::Core {
  struct Slot {
    std::array<std::uint8_t, kRingSlotBytes> bytes{};
    std::uint32_t length = 0;
    MyTimer timer{kRingFrameMaxAge};  // started at receipt
  };

  // Parameters, written only while no thread runs on this core.
  std::string adapter;
  int read_timeout_ms = 1;
  bool filter = false;
  std::uint64_t filter_mac = 0;

  std::unique_ptr<platform::Capture> handle;  // the thread's while it runs
  std::atomic<bool> has_handle{false};
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> idle_fetches{0};
  platform::Tick last_frame = 0;

  CThreadLock ring_lock;
  std::array<Slot, kRingSlots> ring{};
  int write = 0;
  std::array<int, 3> readers{0, 0, 0};

  std::mutex wake_mutex;
  std::condition_variable wake;

  static int Next(int i) { return (i + 1) % kRingSlots; }

  platform::CaptureParams Params() const {
    platform::CaptureParams p;
    p.device = adapter;
    p.read_timeout_ms = read_timeout_ms == 0 ? 1 : read_timeout_ms;
    p.promiscuous = true;
    p.inbound_only = true;
    if (filter) p.filter = platform::ether_src_filter(filter_mac);
    return p;
  }

  void OpenCapture() {
    CloseCapture();
    if (adapter.empty()) return;
    handle = OpenCaptureLocked(Params());
    has_handle.store(handle != nullptr, std::memory_order_release);
  }

  void CloseCapture() {
    has_handle.store(false, std::memory_order_release);
    CloseCaptureLocked(handle);
  }

  bool Step() {
    if (handle) {
      Slot& s = ring[write];
      const int n = handle->next(s.bytes.data(), static_cast<std::size_t>(platform::kSnapLen));
      if (n > 0) {
        s.length = static_cast<std::uint32_t>(std::min(n, platform::kSnapLen));
        s.timer.Start();
        last_frame = s.timer.StartTick();
        std::lock_guard<CThreadLock> g(ring_lock);
        write = Next(write);
        for (int& r : readers)
          if (r == write) r = Next(r);  // the reader loses its oldest unread frame
      } else if (n == 0) {
        idle_fetches.fetch_add(1, std::memory_order_acq_rel);
      } else {
        CloseCapture();
      }
    }
    if (!handle && !adapter.empty()) OpenCapture();
    return !handle || platform::elapsed_ms(last_frame) > static_cast<std::uint32_t>(kEngineIdleAfter.count());
  }

  void Pause() {
    std::unique_lock<std::mutex> lk(wake_mutex);
    wake.wait_for(lk, kEnginePause, [this] { return stop.load(std::memory_order_acquire); });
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
    c->CloseCapture();
  }
};

FrameReceiver::FrameReceiver() : core_(std::make_shared<Core>()) {}

FrameReceiver::~FrameReceiver() { Close(); }

void FrameReceiver::StopThread() {
  if (!thread_.owned()) return;
  core_->RequestStop();
  if (!thread_.join_for(kEngineStopLimit)) {
    // The thread keeps its own core; carry on with a fresh one.
    auto fresh = std::make_shared<Core>();
    fresh->adapter = core_->adapter;
    fresh->filter = core_->filter;
    fresh->filter_mac = core_->filter_mac;
    core_ = std::move(fresh);
  }
  core_->stop.store(false, std::memory_order_release);
}

bool FrameReceiver::OpenHandle(const std::string& adapter, bool filter, std::uint64_t filter_mac) {
  StopThread();
  core_->CloseCapture();
  core_->adapter = adapter;
  core_->read_timeout_ms = 1;
  core_->filter = filter;
  core_->filter_mac = filter_mac;
  core_->idle_fetches.store(0, std::memory_order_release);
  core_->last_frame = platform::tick_now();
  core_->OpenCapture();
  return core_->handle != nullptr;
}

bool FrameReceiver::Open(const std::string& adapter, bool filter, std::uint64_t filter_mac) {
  if (!OpenHandle(adapter, filter, filter_mac)) return false;
  core_->stop.store(false, std::memory_order_release);
  std::shared_ptr<Core> c = core_;
  if (!thread_.start([c] { Core::Run(c); })) return false;
  return true;
}

void FrameReceiver::Close() {
  StopThread();
  core_->CloseCapture();
}

int FrameReceiver::Read(ReaderId reader, std::uint8_t* buf, std::size_t cap) {
  Core& c = *core_;
  if (!c.has_handle.load(std::memory_order_acquire)) return -1;
  if (buf == nullptr || cap == 0) return 0;
  std::lock_guard<CThreadLock> g(c.ring_lock);
  const platform::Tick now = platform::tick_now();
  int& cur = c.readers[static_cast<int>(reader)];
  while (cur != c.write) {
    const Core::Slot& s = c.ring[cur];
    cur = Core::Next(cur);
    if (s.timer.ExpiredAt(now)) continue;  // older than 1000 ms
    const std::size_t n = std::min<std::size_t>(s.length, cap);
    std::memcpy(buf, s.bytes.data(), n);
    return static_cast<int>(n);
  }
  return 0;
}

void FrameReceiver::Drain(ReaderId reader) {
  Core& c = *core_;
  std::lock_guard<CThreadLock> g(c.ring_lock);
  c.readers[static_cast<int>(reader)] = c.write;
}

bool FrameReceiver::WaitCaptureIdle(std::chrono::milliseconds limit) {
  MyTimer t(limit);
  t.Start();
  while (core_->idle_fetches.load(std::memory_order_acquire) == 0) {
    if (!Running() || t.Expired()) return false;
    platform::sleep_ms(1);
  }
  return true;
}

bool FrameReceiver::Step() { return core_->Step(); }

bool FrameReceiver::Running() const { return thread_.owned() && !thread_.finished(); }

bool FrameReceiver::HasHandle() const { return core_->has_handle.load(std::memory_order_acquire); }

}  // namespace palvor::link
