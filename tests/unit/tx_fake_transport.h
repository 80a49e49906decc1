// A scripted transport for the transmit thread's unit tests. Commands and swath
// headers go to handlers that the test sets (each may queue replies); Receive
// hands out queued replies and otherwise sleeps its time-out on the installed
// clock, as a real receive would. Everything sent is recorded.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/net_link.h"
#include "link/net_command.h"
#include "link/swath_queue.h"
#include "link/tx_state.h"
#include "link/tx_thread.h"
#include "link/tx_transport.h"
#include "platform/clock.h"

namespace palvor::test {

inline void WaitForTxThreadsToEnd() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (link::Hr_TxThreadsAlive() != 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

using Bytes = std::vector<std::uint8_t>;

class FakeTxTransport final : public link::TxTransport {
public:
  // Called for every command record; returns the replies to queue (maybe none).
  std::function<std::vector<Bytes>(const Bytes&)> on_command;
  // Called for every swath header: the acknowledgement result.
  std::function<int(const Bytes&)> on_swath_header = [](const Bytes&) { return 1; };
  // Called for every data block after an accepted header: the replies to queue.
  std::function<std::vector<Bytes>(const Bytes& header, std::uint32_t size)> on_swath_data;
  // Called for every data block: 1 queued, 0 failed (no reply is queued then).
  std::function<int(std::uint32_t size)> data_send_result = [](std::uint32_t) { return 1; };
  int reconnect_result = 1;

  int SendCMD(const std::uint8_t* d, std::uint32_t n, std::uint8_t) override {
    Bytes rec(d, d + n);
    std::function<std::vector<Bytes>(const Bytes&)> h;
    {
      std::lock_guard<std::mutex> l(mu_);
      commands_.push_back(rec);
      h = on_command;
    }
    if (h) Queue(h(rec));
    return 1;
  }
  int SendSwathCMD(const std::uint8_t* d, std::uint32_t n, std::uint8_t) override {
    Bytes rec(d, d + n);
    {
      std::lock_guard<std::mutex> l(mu_);
      headers_.push_back(rec);
      last_header_ = rec;
    }
    return on_swath_header(rec);
  }
  // Called for every data block with its bytes (before the result is decided).
  std::function<void(const Bytes& header, const std::uint8_t* data, std::uint32_t size)> on_swath_bytes;
  int SendSwathData(const std::uint8_t* d, std::uint32_t n) override {
    Bytes h;
    {
      std::lock_guard<std::mutex> l(mu_);
      data_sizes_.push_back(n);
      if (on_swath_bytes) on_swath_bytes(last_header_, d, n);
      h = last_header_;
    }
    if (data_send_result(n) != 1) return 0;
    if (on_swath_data) Queue(on_swath_data(h, n));
    return 1;
  }
  std::uint32_t Receive(std::uint8_t* buf, std::uint32_t size, std::uint32_t timeout_ms) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!replies_.empty()) {
        Bytes r = std::move(replies_.front());
        replies_.pop_front();
        for (std::size_t i = 0; i < r.size() && i < size; ++i) buf[i] = r[i];
        return static_cast<std::uint32_t>(r.size());
      }
    }
    platform::sleep_ms(timeout_ms);
    return 0;
  }
  int Reconnect() override {
    ++reconnects;
    return reconnect_result;
  }

  // Replaces the command handler while the transmit thread may be sending.
  void SetOnCommand(std::function<std::vector<Bytes>(const Bytes&)> h) {
    std::lock_guard<std::mutex> l(mu_);
    on_command = std::move(h);
  }

  void Queue(const std::vector<Bytes>& rs) {
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& r : rs) replies_.push_back(r);
  }
  std::vector<Bytes> commands() const { std::lock_guard<std::mutex> l(mu_); return commands_; }
  std::vector<Bytes> headers() const { std::lock_guard<std::mutex> l(mu_); return headers_; }
  std::vector<std::uint32_t> data_sizes() const { std::lock_guard<std::mutex> l(mu_); return data_sizes_; }

  std::atomic<int> reconnects{0};

  // Forgets what was sent and queued, and the handlers' scripts.
  void Clear() {
    std::lock_guard<std::mutex> l(mu_);
    replies_.clear();
    commands_.clear();
    headers_.clear();
    data_sizes_.clear();
    last_header_.clear();
    reconnects = 0;
    reconnect_result = 1;
    on_command = nullptr;
    on_swath_header = [](const Bytes&) { return 1; };
    on_swath_data = nullptr;
    on_swath_bytes = nullptr;
    data_send_result = [](std::uint32_t) { return 1; };
  }

private:
  mutable std::mutex mu_;
  std::deque<Bytes> replies_;
  std::vector<Bytes> commands_;
  std::vector<Bytes> headers_;
  std::vector<std::uint32_t> data_sizes_;
  Bytes last_header_;
};

// The test's clock with a hook run before every sleep, on the sleeping thread:
// a test acts at a moment that the code under test passes only while it sleeps
// (a command waiting its send delay). Installed for its lifetime; base comes
// back after it. The hook must be safe to run on any thread.
class SleepHookClock final : public platform::Clock {
public:
  SleepHookClock(platform::Clock& base, std::function<void()> hook) : base_(base), hook_(std::move(hook)) {
    platform::set_clock(this);
  }
  ~SleepHookClock() override { platform::set_clock(&base_); }
  SleepHookClock(const SleepHookClock&) = delete;
  SleepHookClock& operator=(const SleepHookClock&) = delete;
  platform::Tick now() override { return base_.now(); }
  void sleep_ms(std::uint32_t ms) override {
    hook_();
    base_.sleep_ms(ms);
  }

private:
  platform::Clock& base_;
  std::function<void()> hook_;
};

// A reply: command id, status, u16 at 4, u16 at 6, padded to size bytes.
inline Bytes Reply(std::uint8_t cmd, std::uint8_t status, std::uint16_t w4 = 0, std::uint16_t w6 = 0,
                   std::size_t size = 16) {
  Bytes r(size, 0);
  r[0] = cmd;
  r[2] = status;
  r[4] = static_cast<std::uint8_t>(w4);
  r[5] = static_cast<std::uint8_t>(w4 >> 8);
  r[6] = static_cast<std::uint8_t>(w6);
  r[7] = static_cast<std::uint8_t>(w6 >> 8);
  return r;
}

// Code of a command-1 record (u16 at 4), or the command byte for others.
inline std::uint16_t CommandCode(const Bytes& rec) {
  return rec[0] == 1 ? static_cast<std::uint16_t>(rec[4] | (rec[5] << 8)) : rec[0];
}

// The code (as CommandCode) of the command that the record holds pending, not
// yet gone out; 0 when none is pending. Read under the record's lock.
inline std::uint16_t PendingCommandCode() {
  if (link::Hr_GetPendingCommand() == nullptr) return 0;
  std::array<std::uint8_t, link::kNetCommandSize> record{};
  link::Hr_EncodeNetCommand(record);
  if (record[link::kCmdStateOffset] != link::NET_COMMAND_PENDING) return 0;
  return CommandCode(Bytes(record.begin(), record.end()));
}

// A clean link record, queue and command record with the transport installed;
// the request words live here.
struct TxFixtureState {
  std::atomic<std::uint32_t> pause{0};
  std::atomic<std::uint32_t> stop{0};
  FakeTxTransport transport;

  TxFixtureState() { Reset(); }
  ~TxFixtureState() {
    link::Hr_CloseTxThread(link::pLink);
    // A thread that the close left behind may still sleep on the test's clock
    // or call its transport: wait until it has returned (it does at its next
    // check), so that nothing it uses goes away under it.
    WaitForTxThreadsToEnd();
    link::SetTxTransport(nullptr);
    link::ClearNetLinkWords(*link::pLink);
  }
  // keep_threads: a test that leaves a thread behind on purpose resets while
  // that thread still runs.
  void Reset(bool keep_threads = false) {
    if (!keep_threads) WaitForTxThreadsToEnd();
    link::ClearNetLinkWords(*link::pLink);
    link::ResetNetCommand();
    link::Hr_SwathQueueInit();
    link::Hr_ResetQueueAndCommand();
    pause = 0;
    stop = 0;
    link::pLink->PauseReq = &pause;
    link::pLink->StopReq = &stop;
    link::Hr_ResetLinkFlags(link::pLink);
    link::Hr_ResetTxState();
    transport.Clear();
    link::SetTxTransport(&transport);
  }
};

}  // namespace palvor::test
