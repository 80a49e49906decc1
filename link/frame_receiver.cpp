// The thread fills the slot at the write cursor before taking the ring lock to
// advance it; readers never read the slot at the write cursor, so the copy in and
// the copies out never touch the same slot at once. The idle pause is the
// engines' shared one (engine_thread.h), which a stop request ends.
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
  EngineSignal signal;
  std::atomic<std::uint32_t> idle_fetches{0};
  platform::Tick last_frame = 0;

  CThreadLock ring_lock;
  std::array<Slot, kRingSlots> ring{};
  int write = 0;
  std::array<int, 3> readers{0, 0, 0};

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

  // Frames are fetched by the cycle itself (a fetch waits up to the read time-out),
  // so nothing but a stop ends the pause early.
  bool WorkReady() const { return false; }

  // The handle stays with the core: the owner closes it after the join, or the
  // core's end does when the thread was left behind.
  void Finish() {}

  ~Core() { CloseCapture(); }

  std::shared_ptr<Core> Fresh() const {
    auto fresh = std::make_shared<Core>();
    fresh->adapter = adapter;
    fresh->filter = filter;
    fresh->filter_mac = filter_mac;
    return fresh;
  }
};

FrameReceiver::FrameReceiver() = default;

FrameReceiver::~FrameReceiver() { Close(); }

bool FrameReceiver::OpenHandle(const std::string& adapter, bool filter, std::uint64_t filter_mac) {
  engine_.Stop();
  Core& c = engine_.core();
  c.CloseCapture();
  c.adapter = adapter;
  c.read_timeout_ms = 1;
  c.filter = filter;
  c.filter_mac = filter_mac;
  c.idle_fetches.store(0, std::memory_order_release);
  c.last_frame = platform::tick_now();
  c.OpenCapture();
  return c.handle != nullptr;
}

bool FrameReceiver::Open(const std::string& adapter, bool filter, std::uint64_t filter_mac) {
  return OpenHandle(adapter, filter, filter_mac) && engine_.Start();
}

std::unique_ptr<platform::Capture> FrameReceiver::StopAndTakeHandle() {
  engine_.Stop();
  Core& c = engine_.core();
  c.has_handle.store(false, std::memory_order_release);
  return std::move(c.handle);
}

void FrameReceiver::Close() {
  engine_.Stop();
  engine_.core().CloseCapture();
}

int FrameReceiver::Read(ReaderId reader, std::uint8_t* buf, std::size_t cap) {
  Core& c = engine_.core();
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
  Core& c = engine_.core();
  std::lock_guard<CThreadLock> g(c.ring_lock);
  c.readers[static_cast<int>(reader)] = c.write;
}

bool FrameReceiver::WaitCaptureIdle(std::chrono::milliseconds limit) {
  MyTimer t(limit);
  t.Start();
  while (engine_.core().idle_fetches.load(std::memory_order_acquire) == 0) {
    if (!Running() || t.Expired()) return false;
    platform::sleep_ms(1);
  }
  return true;
}

bool FrameReceiver::Step() { return engine_.core().Step(); }

bool FrameReceiver::Running() const { return engine_.Running(); }

bool FrameReceiver::HasHandle() const {
  return engine_.core().has_handle.load(std::memory_order_acquire);
}

}  // namespace palvor::link
