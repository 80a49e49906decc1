// Board: capture loop and shared state. The loop polls its stop flag between
// captures; the capture's read time-out (1 ms) bounds every wait.
#include "board/board.h"

#include <mutex>
#include <optional>
#include <thread>

#include "platform/adapters.h"

namespace palvor::board {

struct Board::State {
  explicit State(BoardConfig c) : config(std::move(c)), log(config.log_capacity) {}

  BoardConfig config;
  Switches switches;
  FrameLog log;
  mutable std::mutex mu;             // guards handshake
  std::optional<Handshake> handshake;
  std::unique_ptr<platform::Capture> capture;
  Observer observer;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<Mac> mac{0};
};

Faults Switches::snapshot() const {
  Faults f;
  f.ignore_first_open = ignore_first_open.load(std::memory_order_acquire);
  f.silent = silent.load(std::memory_order_acquire);
  f.p3_zero = p3_zero.load(std::memory_order_acquire);
  f.wrong_src_mac = wrong_src_mac.load(std::memory_order_acquire);
  f.wrong_dst_mac = wrong_dst_mac.load(std::memory_order_acquire);
  f.wrong_p1 = wrong_p1.load(std::memory_order_acquire);
  f.no_close_reply = no_close_reply.load(std::memory_order_acquire);
  return f;
}

void Switches::set(const Faults& f) {
  ignore_first_open.store(f.ignore_first_open, std::memory_order_release);
  silent.store(f.silent, std::memory_order_release);
  p3_zero.store(f.p3_zero, std::memory_order_release);
  wrong_src_mac.store(f.wrong_src_mac, std::memory_order_release);
  wrong_dst_mac.store(f.wrong_dst_mac, std::memory_order_release);
  wrong_p1.store(f.wrong_p1, std::memory_order_release);
  no_close_reply.store(f.no_close_reply, std::memory_order_release);
}

Board::Board(BoardConfig config) : state_(std::make_shared<State>(std::move(config))) {}

Board::~Board() { stop(); }

bool Board::start(std::string* error) {
  Mac mac = state_->config.mac;
  if (mac == 0) {
    const auto adapter = platform::find_adapter(state_->config.ifname);
    if (!adapter || adapter->mac == 0) {
      if (error) *error = "no adapter with a MAC address named '" + state_->config.ifname + "'";
      return false;
    }
    mac = adapter->mac;
  }
  platform::CaptureParams p;
  p.device = state_->config.ifname;
  p.read_timeout_ms = static_cast<int>(kCaptureReadTimeout.count());
  p.promiscuous = true;
  p.inbound_only = true;
  std::string why;
  auto capture = platform::open_capture(p, &why);
  if (!capture) {
    if (error) *error = "cannot open '" + state_->config.ifname + "': " + why;
    return false;
  }
  state_->config.mac = mac;
  return start(std::move(capture), error);
}

bool Board::start(std::unique_ptr<platform::Capture> capture, std::string* error) {
  if (thread_.owned() || thread_.abandoned()) {
    if (error) *error = thread_.abandoned() ? "an earlier loop did not stop" : "already running";
    return false;
  }
  if (!capture || state_->config.mac == 0) {
    if (error) *error = !capture ? "no capture" : "no board MAC";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->handshake.emplace(state_->config.mac, state_->config.ip, state_->config.first_printer_port);
  }
  state_->mac.store(state_->config.mac, std::memory_order_release);
  state_->capture = std::move(capture);
  state_->stop.store(false, std::memory_order_release);
  state_->running.store(true, std::memory_order_release);
  auto s = state_;
  if (!thread_.start([s] { run(s); })) {
    state_->running.store(false, std::memory_order_release);
    state_->capture.reset();
    if (error) *error = "cannot start the board thread";
    return false;
  }
  return true;
}

bool Board::stop() {
  if (!thread_.owned()) return !thread_.abandoned();
  state_->stop.store(true, std::memory_order_release);
  return thread_.join_for(kJoinLimit);
}

bool Board::running() const { return state_->running.load(std::memory_order_acquire); }
Switches& Board::switches() { return state_->switches; }
FrameLog& Board::log() { return state_->log; }
const FrameLog& Board::log() const { return state_->log; }
Mac Board::mac() const { return state_->mac.load(std::memory_order_acquire); }
Ipv4 Board::ip() const { return state_->config.ip; }

std::vector<Session> Board::sessions() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->handshake ? state_->handshake->sessions() : std::vector<Session>{};
}

void Board::set_observer(Observer observer) {
  if (!thread_.owned()) state_->observer = std::move(observer);
}

void Board::run(const std::shared_ptr<State>& s) {
  std::uint8_t buf[kMaxFrameLen];
  std::uint8_t reply[kMaxFrameLen];
  platform::Capture& cap = *s->capture;

  while (!s->stop.load(std::memory_order_acquire)) {
    const int n = cap.next(buf, sizeof buf);
    if (n < 0) {
      s->log.capture_errors.fetch_add(1, std::memory_order_acq_rel);
      std::this_thread::sleep_for(kCaptureErrorPause);
      continue;
    }
    if (n == 0) continue;
    const auto received = std::chrono::steady_clock::now();
    const std::span<const std::uint8_t> frame(buf, static_cast<std::size_t>(n));

    LogEntry e;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (!s->handshake->addressed_to_us(frame)) {
        s->log.foreign.fetch_add(1, std::memory_order_acq_rel);
        continue;
      }
      e.outcome = s->handshake->handle(frame, s->switches.snapshot(), reply);
    }
    if (e.outcome.note == Note::kIgnoredFirstOpen)
      s->switches.ignore_first_open.store(false, std::memory_order_release);

    e.time = received;
    e.length = frame.size();
    e.bytes.assign(frame.begin(), frame.end());
    e.reply.assign(reply, reply + e.outcome.reply_len);
    // Recorded before the answer leaves, so whoever sees the answer sees the entry.
    e.seq = s->log.record(e);

    if (e.outcome.reply_len != 0 && !cap.inject(reply, e.outcome.reply_len))
      s->log.send_errors.fetch_add(1, std::memory_order_acq_rel);
    if (s->observer) s->observer(e);
  }
  s->running.store(false, std::memory_order_release);
}

}  // namespace palvor::board
