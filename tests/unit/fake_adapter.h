// Fake adapters for the link's unit tests: a FakeNet that a test feeds with frames
// "from the printer" and that records every frame the link sends, FakeCapture and
// FakePacketSender handles opened on it, and a scope that installs their openers.
// A receiving FakeCapture waits (in real time, at most next_wait) for a frame, as a
// capture handle with a read time-out would. PacedClock is a fake clock whose
// sleeps also take a little real time, for tests where the link's own threads must
// keep up with a caller polling on the fake clock; settled on a FakeNet, it also
// moves only once every frame delivered to the host has been taken by a receiving
// capture (and the taker has come back for the next), so that how late the
// scheduler runs the link's receive thread never shows as fake time. keep_frames
// makes transmissions
// record every frame; HoldTransmissions() parks transmit() (the batch sender stays
// busy) until released, so tests can hold the transmit thread mid-transmission.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"
#include "platform/clock.h"
#include "platform/send_queue.h"

namespace palvor::test {

using Frame = std::vector<std::uint8_t>;

struct Transmission {
  std::size_t frames = 0;
  std::size_t bytes = 0;  // bytes the queue held
  std::size_t sent = 0;   // bytes reported as sent
  Frame first;
  Frame last;
  std::vector<Frame> all;  // every frame, when FakeNet::keep_frames is set
};

// What the link did on the fake adapters, in order.
struct SenderEvent {
  enum Kind { kSend, kTransmit } kind;
  std::size_t index;  // into sender_frames or transmissions
};

class FakeNet {
public:
  // Printer to host: delivered to receiving captures in order.
  void Deliver(Frame f) {
    {
      std::lock_guard<std::mutex> g(m_);
      to_host_.push_back(std::move(f));
      ++in_flight_;
    }
    cv_.notify_all();
  }
  // Every delivered frame has been taken and handled (its taker has asked for the
  // next one), or no receiving capture is open to take them. Waits at most limit
  // of real time.
  bool WaitSettled(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, limit, [this] { return in_flight_ == 0 || receiving_ == 0; });
  }
  std::size_t PendingToHost() {
    std::lock_guard<std::mutex> g(m_);
    return to_host_.size();
  }

  // Frames the link injected through capture handles (single-frame sends).
  std::vector<Frame> Injected() {
    std::lock_guard<std::mutex> g(m_);
    return injected_;
  }
  std::size_t InjectedCount() {
    std::lock_guard<std::mutex> g(m_);
    return injected_.size();
  }
  // Called (outside the fake's lock) with every injected frame: the printer's behaviour.
  void OnInject(std::function<void(const Frame&)> f) {
    std::lock_guard<std::mutex> g(m_);
    on_inject_ = std::move(f);
  }

  std::vector<Frame> SenderFrames() {
    std::lock_guard<std::mutex> g(m_);
    return sender_frames_;
  }
  std::vector<Transmission> Transmissions() {
    std::lock_guard<std::mutex> g(m_);
    return transmissions_;
  }
  std::vector<SenderEvent> SenderEvents() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  std::vector<platform::CaptureParams> CaptureOpens() {
    std::lock_guard<std::mutex> g(m_);
    return capture_opens_;
  }

  std::atomic<int> live_captures{0};
  std::atomic<int> live_senders{0};
  std::atomic<int> sender_opens{0};
  std::atomic<bool> fail_capture_open{false};
  std::atomic<bool> fail_sender_open{false};
  std::atomic<int> capture_errors{0};       // next() calls that fail with -1
  std::atomic<int> inject_failures{0};      // inject() calls that fail
  std::atomic<int> pre_frame_failures{0};   // PacketSender::send() calls that fail
  std::atomic<int> short_transmissions{0};  // transmit() calls that send one byte short
  std::chrono::microseconds next_wait{1000};
  std::atomic<bool> keep_frames{false};
  std::atomic<int> transmits_entered{0};

  // While held, transmit() waits (at most 10 s of real time) before it sends.
  void HoldTransmissions(bool hold) {
    {
      std::lock_guard<std::mutex> g(m_);
      hold_ = hold;
    }
    cv_.notify_all();
  }

private:
  friend class FakeCapture;
  friend class FakePacketSender;
  friend class FakeAdapterScope;

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Frame> to_host_;
  int in_flight_ = 0;  // delivered frames not yet handled by a receiving capture's taker
  int receiving_ = 0;  // receiving captures open
  std::vector<Frame> injected_;
  std::function<void(const Frame&)> on_inject_;
  std::vector<Frame> sender_frames_;
  std::vector<Transmission> transmissions_;
  std::vector<SenderEvent> events_;
  std::vector<platform::CaptureParams> capture_opens_;
  bool hold_ = false;
};

class FakeCapture final : public platform::Capture {
public:
  FakeCapture(FakeNet& net, platform::CaptureParams p) : net_(net), params_(std::move(p)) {
    ++net_.live_captures;
    std::lock_guard<std::mutex> g(net_.m_);
    if (!params_.for_sending) ++net_.receiving_;
  }
  ~FakeCapture() override {
    --net_.live_captures;
    {
      std::lock_guard<std::mutex> g(net_.m_);
      if (!params_.for_sending) --net_.receiving_;
      ReleaseLocked();
    }
    net_.cv_.notify_all();
  }

  int next(std::uint8_t* buf, std::size_t cap) override {
    if (params_.for_sending) return 0;
    std::unique_lock<std::mutex> lk(net_.m_);
    if (holding_) {  // the frame handed out last time has been dealt with
      ReleaseLocked();
      net_.cv_.notify_all();
    }
    if (net_.capture_errors > 0) {
      --net_.capture_errors;
      return -1;
    }
    if (net_.to_host_.empty() && net_.next_wait.count() > 0)
      net_.cv_.wait_for(lk, net_.next_wait, [this] { return !net_.to_host_.empty(); });
    if (net_.to_host_.empty()) return 0;
    Frame f = std::move(net_.to_host_.front());
    net_.to_host_.pop_front();
    holding_ = true;
    const std::size_t n = std::min(f.size(), std::min(cap, static_cast<std::size_t>(platform::kSnapLen)));
    std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), buf);
    return static_cast<int>(n);
  }

  bool inject(const std::uint8_t* frame, std::size_t len) override {
    if (net_.inject_failures > 0) {
      --net_.inject_failures;
      return false;
    }
    Frame f(frame, frame + len);
    std::function<void(const Frame&)> hook;
    {
      std::lock_guard<std::mutex> g(net_.m_);
      net_.injected_.push_back(f);
      hook = net_.on_inject_;
    }
    if (hook) hook(f);
    return true;
  }

private:
  void ReleaseLocked() {
    if (!holding_) return;
    holding_ = false;
    --net_.in_flight_;
  }

  FakeNet& net_;
  platform::CaptureParams params_;
  bool holding_ = false;  // under net_.m_
};

class FakePacketSender final : public platform::PacketSender {
public:
  explicit FakePacketSender(FakeNet& net) : net_(net) { ++net_.live_senders; }
  ~FakePacketSender() override { --net_.live_senders; }

  bool send(const std::uint8_t* frame, std::size_t len) override {
    if (net_.pre_frame_failures > 0) {
      --net_.pre_frame_failures;
      return false;
    }
    std::lock_guard<std::mutex> g(net_.m_);
    net_.sender_frames_.emplace_back(frame, frame + len);
    net_.events_.push_back({SenderEvent::kSend, net_.sender_frames_.size() - 1});
    return true;
  }

  std::size_t transmit(const platform::SendQueue& q) override {
    ++net_.transmits_entered;
    {
      std::unique_lock<std::mutex> lk(net_.m_);
      net_.cv_.wait_for(lk, std::chrono::seconds(10), [this] { return !net_.hold_; });
    }
    Transmission t;
    t.frames = q.count();
    t.bytes = q.bytes();
    t.sent = q.bytes();
    if (q.count() > 0) {
      t.first.assign(q.frame(0), q.frame(0) + q.frame_len(0));
      const std::size_t l = q.count() - 1;
      t.last.assign(q.frame(l), q.frame(l) + q.frame_len(l));
    }
    if (net_.keep_frames)
      for (std::size_t i = 0; i < q.count(); ++i) t.all.emplace_back(q.frame(i), q.frame(i) + q.frame_len(i));
    if (net_.short_transmissions > 0 && t.bytes > 0) {
      --net_.short_transmissions;
      t.sent = t.bytes - 1;
    }
    std::lock_guard<std::mutex> g(net_.m_);
    net_.transmissions_.push_back(t);
    net_.events_.push_back({SenderEvent::kTransmit, net_.transmissions_.size() - 1});
    return t.sent;
  }

private:
  FakeNet& net_;
};

// Points the lock folder (PALVOR_LOCK_DIR) at a fresh temporary folder for its
// lifetime, so that named locks and port slots of a test touch nothing else.
class ScopedLockDir {
public:
  ScopedLockDir() {
    const char* old = std::getenv("PALVOR_LOCK_DIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    char tmpl[] = "/tmp/palvor-link-test.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    setenv("PALVOR_LOCK_DIR", dir_.c_str(), 1);
  }
  ~ScopedLockDir() {
    if (had_old_)
      setenv("PALVOR_LOCK_DIR", old_.c_str(), 1);
    else
      unsetenv("PALVOR_LOCK_DIR");
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  ScopedLockDir(const ScopedLockDir&) = delete;
  ScopedLockDir& operator=(const ScopedLockDir&) = delete;
  const std::string& path() const { return dir_; }

private:
  std::string dir_;
  std::string old_;
  bool had_old_ = false;
};

// Installs the fake openers (and a private lock folder) for its lifetime.
class FakeAdapterScope {
public:
  explicit FakeAdapterScope(FakeNet& net) {
    platform::set_capture_opener(
        [&net](const platform::CaptureParams& p, std::string* error) -> std::unique_ptr<platform::Capture> {
          {
            std::lock_guard<std::mutex> g(net.m_);
            net.capture_opens_.push_back(p);
          }
          if (net.fail_capture_open) {
            if (error) *error = "fake: open refused";
            return nullptr;
          }
          return std::make_unique<FakeCapture>(net, p);
        });
    platform::set_packet_sender_opener(
        [&net](const std::string&, std::string* error) -> std::unique_ptr<platform::PacketSender> {
          ++net.sender_opens;
          if (net.fail_sender_open) {
            if (error) *error = "fake: open refused";
            return nullptr;
          }
          return std::make_unique<FakePacketSender>(net);
        });
  }
  ~FakeAdapterScope() {
    platform::set_capture_opener({});
    platform::set_packet_sender_opener({});
  }
  FakeAdapterScope(const FakeAdapterScope&) = delete;
  FakeAdapterScope& operator=(const FakeAdapterScope&) = delete;

private:
  ScopedLockDir lock_dir_;
};

// A fake clock whose sleeps advance it and also take real_per_ms of real time per
// millisecond slept, so that the link's threads (which wait in real time) keep up.
class PacedClock final : public platform::Clock {
public:
  explicit PacedClock(platform::Tick start = 0,
                      std::chrono::microseconds real_per_ms = std::chrono::microseconds(200))
      : t_(start), pace_(real_per_ms) {}
  platform::Tick now() override { return t_.load(std::memory_order_acquire); }
  // From now on, time moves only once net has settled (waiting at most 10 s of real time).
  void SettleOn(FakeNet& net) { net_.store(&net, std::memory_order_release); }
  void sleep_ms(std::uint32_t ms) override {
    if (FakeNet* net = net_.load(std::memory_order_acquire); net != nullptr && ms > 0)
      net->WaitSettled(std::chrono::seconds(10));
    t_.fetch_add(ms, std::memory_order_acq_rel);
    if (ms == 0)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(pace_ * ms);
  }
  void advance(std::uint32_t ms) { t_.fetch_add(ms, std::memory_order_acq_rel); }

private:
  std::atomic<platform::Tick> t_;
  std::chrono::microseconds pace_;
  std::atomic<FakeNet*> net_{nullptr};
};

}  // namespace palvor::test
