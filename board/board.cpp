// Board: capture loop and shared state. The loop polls its stop flag between
// captures; the capture's read time-out (1 ms) bounds every wait, and with it
// the lateness of paced, delayed and held frames.
//
// One pass of the loop: reconfigure the fault gates when the plan changed,
// handle inbound frames whose delay is over, send outbound frames that are due,
// run the idle checks every kTickInterval, then take at most one captured frame.
// The protocol runs under the state lock; sending and the observers do not.
#include "board/board.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/adapters.h"

namespace palvor::board {

struct Board::State {
  explicit State(BoardConfig c) : config(std::move(c)), log(config.log_capacity) {}

  BoardConfig config;
  Switches switches;
  FrameLog log;
  mutable std::mutex mu;  // guards protocol and the settings below
  std::optional<BoardProtocol> protocol;
  std::atomic<std::int64_t> silent_until{0};  // steady-clock ticks; 0: no restart running
  Behaviour behaviour;
  DiscoveryConfig discovery;
  std::vector<std::uint8_t> script;
  std::uint8_t script_then = 0;
  std::optional<std::uint64_t> block_size;
  std::size_t kept_blocks = kDefaultKeptBlocks;
  FaultPlan plan;
  std::atomic<std::uint64_t> plan_generation{1};

  std::unique_ptr<platform::Capture> capture;
  Observer observer;
  BlockObserver block_observer;
  FaultGate gate_in, gate_out;  // loop thread only, apart from their counters
  std::atomic<std::size_t> pending_out{0};
  std::atomic<std::uint64_t> blocks_closed{0};  // mirrors the tracker, for lock-free polling
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<Mac> mac{0};

  // A fresh protocol from the configuration (at start and at a restart); the
  // caller holds mu.
  void make_protocol(const Behaviour& b) {
    BoardProtocol::Limits limits;
    limits.first_printer_port = config.first_printer_port;
    limits.message_records = config.message_records;
    limits.block_records = config.block_records;
    limits.max_block_bytes = config.max_block_bytes;
    limits.kept_blocks = kept_blocks;
    protocol.emplace(config.mac, config.ip, limits);
    protocol->behaviour() = b;
    protocol->discovery().set_config(discovery);
  }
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
  p.buffer_bytes = state_->config.capture_buffer_bytes;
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
    state_->make_protocol(state_->behaviour);
    state_->protocol->set_ack_script(state_->script, state_->script_then);
    state_->protocol->bulk().set_block_size(state_->block_size);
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
  return state_->protocol ? state_->protocol->handshake().sessions() : std::vector<Session>{};
}

void Board::set_behaviour(Behaviour b) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->behaviour = b;
  if (state_->protocol) state_->protocol->behaviour() = std::move(b);
}

Behaviour Board::behaviour() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->behaviour;
}

void Board::set_discovery(const DiscoveryConfig& d) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->discovery = d;
  if (state_->protocol) state_->protocol->discovery().set_config(d);
}

DiscoveryConfig Board::discovery() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->discovery;
}

DiscoveryCounts Board::discovery_counts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->protocol ? state_->protocol->discovery().counts() : DiscoveryCounts{};
}

void Board::set_ack_script(std::vector<std::uint8_t> statuses, std::uint8_t then) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->script = statuses;
  state_->script_then = then;
  if (state_->protocol) state_->protocol->set_ack_script(std::move(statuses), then);
}

void Board::set_block_size(std::optional<std::uint64_t> size) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->block_size = size;
  if (state_->protocol) state_->protocol->bulk().set_block_size(size);
}

void Board::set_kept_blocks(std::size_t n) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->kept_blocks = n;
  if (state_->protocol) state_->protocol->bulk().set_kept_blocks(n);
}

void Board::restart(std::chrono::milliseconds silent_for) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->switches.silent.store(true, std::memory_order_release);
  const auto until = std::chrono::steady_clock::now() + silent_for;
  state_->silent_until.store(std::max<std::int64_t>(1, until.time_since_epoch().count()), std::memory_order_release);
  if (!state_->protocol) return;
  const Behaviour b = state_->protocol->behaviour();
  state_->make_protocol(b);
  state_->protocol->set_ack_script(state_->script, state_->script_then);
  state_->protocol->bulk().set_block_size(state_->block_size);
  state_->blocks_closed.store(0, std::memory_order_release);
}

void Board::set_faults(const FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->plan = plan;
  state_->plan_generation.fetch_add(1, std::memory_order_acq_rel);
}

FaultPlan Board::faults() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->plan;
}

FaultCounts Board::faults_in() const { return state_->gate_in.counts(); }
FaultCounts Board::faults_out() const { return state_->gate_out.counts(); }
void Board::drop_next_in(std::uint64_t n) { state_->gate_in.drop_next(n); }
void Board::drop_next_out(std::uint64_t n) { state_->gate_out.drop_next(n); }

std::vector<MessageRecord> Board::messages() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->protocol ? state_->protocol->messages() : std::vector<MessageRecord>{};
}

MessageCounts Board::message_counts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->protocol ? state_->protocol->counts() : MessageCounts{};
}

std::vector<BlockRecord> Board::blocks() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->protocol ? state_->protocol->bulk().records() : std::vector<BlockRecord>{};
}

std::uint64_t Board::blocks_closed() const { return state_->blocks_closed.load(std::memory_order_acquire); }

std::optional<std::vector<std::uint8_t>> Board::block_data(std::uint64_t seq) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->protocol ? state_->protocol->bulk().data(seq) : std::nullopt;
}

void Board::flush_blocks() {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->protocol) return;
  state_->protocol->bulk().flush(std::chrono::steady_clock::now());
  state_->blocks_closed.store(state_->protocol->bulk().closed(), std::memory_order_release);
}

void Board::clear_records() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->protocol) state_->protocol->clear_records();
    state_->blocks_closed.store(0, std::memory_order_release);
  }
  state_->log.clear();
  state_->gate_in.reset_counts();
  state_->gate_out.reset_counts();
}

std::size_t Board::pending_out() const { return state_->pending_out.load(std::memory_order_acquire); }

namespace {

template <class Pred>
bool poll_until(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kWaitPoll);
  }
  return true;
}

}  // namespace

bool Board::wait_for_messages(std::uint64_t n, std::chrono::milliseconds limit) const {
  return poll_until(
      [&] {
        std::lock_guard<std::mutex> lock(state_->mu);
        return state_->protocol && state_->protocol->messages_total() >= n;
      },
      limit);
}

bool Board::wait_for_blocks(std::uint64_t n, std::chrono::milliseconds limit) const {
  return poll_until([&] { return blocks_closed() >= n; }, limit);
}

bool Board::wait_out_idle(std::chrono::milliseconds limit) const {
  return poll_until([&] { return pending_out() == 0; }, limit);
}

void Board::set_observer(Observer observer) {
  if (!thread_.owned()) state_->observer = std::move(observer);
}

void Board::set_block_observer(BlockObserver observer) {
  if (!thread_.owned()) state_->block_observer = std::move(observer);
}

// The loop's own state: buffers, the paced queue and the fault gates' plan.
struct Board::Loop {
  using Clock = std::chrono::steady_clock;

  explicit Loop(const std::shared_ptr<State>& st) : s(st), cap(*st->capture) {}

  void run() {
    // A printer's controller answers on hardware of its own: the loop runs at the
    // host's receive priority, so that a host machine busy with other work does
    // not make the stand-in late.
    platform::raise_thread_priority();
    Clock::time_point next_tick = Clock::now() + kTickInterval;
    std::vector<std::uint8_t> frame;
    while (!s->stop.load(std::memory_order_acquire)) {
      const auto now = Clock::now();
      refresh_plan();
      const std::int64_t until = s->silent_until.load(std::memory_order_acquire);
      if (until != 0 && now.time_since_epoch().count() >= until) {
        s->silent_until.store(0, std::memory_order_release);
        s->switches.silent.store(false, std::memory_order_release);
        reported_blocks = 0;
      }
      while (s->gate_in.pop_due(now, &frame)) process(frame, now);
      while (!holding.empty() && holding.front().first <= now) {
        schedule(std::move(holding.front().second), now);
        holding.pop_front();
      }
      send_due(now);
      if (now >= next_tick) {
        tick(now);
        next_tick = now + kTickInterval;
      }
      s->pending_out.store(paced.size() + holding.size() + s->gate_out.pending(), std::memory_order_release);

      // While traffic flows the loop takes what the capture ring holds and, when
      // it runs dry, naps briefly instead of waiting on the capture: a waiting
      // reader would have the sender wake it (and contend for the socket's lock)
      // for every frame. After a quiet spell it waits on the capture again.
      const bool busy = now - last_frame < kBusyPollSpell;
      const int n = busy ? cap.next_ready(buf, sizeof buf) : cap.next(buf, sizeof buf);
      if (n < 0) {
        s->log.capture_errors.fetch_add(1, std::memory_order_acq_rel);
        std::this_thread::sleep_for(kCaptureErrorPause);
        continue;
      }
      if (n == 0) {
        if (busy) std::this_thread::sleep_for(kBusyNap);
        continue;
      }
      last_frame = Clock::now();
      receive(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), last_frame);
    }
    s->running.store(false, std::memory_order_release);
  }

  void refresh_plan() {
    const std::uint64_t g = s->plan_generation.load(std::memory_order_acquire);
    if (g == generation) return;
    std::lock_guard<std::mutex> lock(s->mu);
    generation = s->plan_generation.load(std::memory_order_acquire);
    s->gate_in.configure(rates_in(s->plan), s->plan.seed);
    s->gate_out.configure(rates_out(s->plan), s->plan.seed ^ 0x9E3779B97F4A7C15ull);
    delay = s->plan.delay;
  }

  // A captured frame: foreign ones are counted, ours go through the inbound gate.
  // (The board's address does not change while the loop runs: no lock needed.)
  void receive(std::span<const std::uint8_t> frame, Clock::time_point now) {
    if (is_arp_frame(frame)) {
      search(frame);
      return;
    }
    if (!s->protocol->addressed_to_us(frame)) {
      s->log.foreign.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    refresh_plan();  // a plan set before the frame was captured applies to it
    if (!s->gate_in.active()) {
      process(frame, now);
      return;
    }
    const FaultGate::Decision d = s->gate_in.decide(true);
    switch (d.fate) {
      case FaultGate::Fate::kDrop: dropped(frame, now); return;
      case FaultGate::Fate::kDelay: s->gate_in.park(frame, now + delay); break;
      case FaultGate::Fate::kHold: s->gate_in.hold(frame, now); break;
      case FaultGate::Fate::kPass: process(frame, now); break;
    }
    if (d.duplicate) process(frame, now);
    if (d.fate != FaultGate::Fate::kHold && s->gate_in.take_held(&held)) process(held, now);
  }

  // ARP frames belong to the printer search: probes are answered at once, past
  // the fault gates (only silence keeps the board from answering).
  void search(std::span<const std::uint8_t> frame) {
    arp_out.clear();
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->protocol->discovery().on_arp(frame, s->config.mac, s->config.ip,
                                      s->switches.silent.load(std::memory_order_acquire), arp_out);
    }
    for (const auto& f : arp_out) inject(f);
  }

  void dropped(std::span<const std::uint8_t> frame, Clock::time_point now) {
    Outcome o;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      o = s->protocol->note_dropped(frame, now);
    }
    if (!o.keep_bytes) {
      s->log.count_only(o);
      return;
    }
    LogEntry e;
    e.time = now;
    e.length = frame.size();
    e.bytes.assign(frame.begin(), frame.end());
    e.outcome = o;
    e.seq = s->log.record(e);
    if (s->observer) s->observer(e);
  }

  void process(std::span<const std::uint8_t> frame, Clock::time_point now) {
    out.clear();
    Outcome o;
    std::uint64_t closed = 0;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      o = s->protocol->handle(frame, s->switches.snapshot(), now, out);
      closed = s->protocol->bulk().closed();
      s->blocks_closed.store(closed, std::memory_order_release);
    }
    if (o.note == Note::kIgnoredFirstOpen) s->switches.ignore_first_open.store(false, std::memory_order_release);
    if (!o.keep_bytes) {
      s->log.count_only(o);
    } else {
      LogEntry e;
      e.time = now;
      e.length = frame.size();
      e.bytes.assign(frame.begin(), frame.end());
      e.outcome = o;
      if (!out.empty()) e.reply = out.front().bytes;
      // Recorded before the answer leaves, so whoever sees the answer sees the entry.
      e.seq = s->log.record(e);
      if (s->observer) s->observer(e);
    }
    send_all(now);
    if (closed != reported_blocks) report_blocks();
  }

  // Control frames leave at once; message fragments join the paced queue.
  void send_all(Clock::time_point now) {
    for (OutFrame& f : out) {
      if (f.paced && f.hold.count() > 0) {
        // A reply held back: joins the paced queue once due, in due order.
        const auto due = now + f.hold;
        auto at = std::upper_bound(holding.begin(), holding.end(), due,
                                   [](Clock::time_point t, const auto& h) { return t < h.first; });
        holding.emplace(at, due, std::move(f.bytes));
      } else if (f.paced) {
        schedule(std::move(f.bytes), now);
      } else {
        emit(f.bytes, now);
      }
    }
    out.clear();
  }

  // Reply fragments leave in turn, one at a time and at least one gap apart,
  // counted from the moment the previous one actually left: a loop that was late
  // never catches up with a burst (the host keeps only a few frames per reader).
  // After every burst of fragments the next waits out the burst pause; a burst
  // begins afresh only once the pause has passed since the last fragment left.
  void schedule(std::vector<std::uint8_t> bytes, Clock::time_point now) {
    (void)now;
    paced.push_back(std::move(bytes));
  }

  struct Pacing {
    std::chrono::microseconds gap;
    std::uint32_t burst;
    std::chrono::microseconds pause;
  };

  Pacing pacing() {
    std::lock_guard<std::mutex> lock(s->mu);
    const Behaviour& b = s->protocol->behaviour();
    return {b.reply_gap, b.reply_burst, b.reply_burst_pause};
  }

  void send_due(Clock::time_point now) {
    if (!paced.empty() && now >= next_paced) {
      const Pacing p = pacing();
      if (now - last_paced >= p.pause) in_burst = 0;
      bool burst_done = false;
      do {
        std::vector<std::uint8_t> f = std::move(paced.front());
        paced.pop_front();
        emit(f, now);
        burst_done = p.burst != 0 && ++in_burst >= p.burst;
      } while (p.gap.count() == 0 && !burst_done && !paced.empty());  // no gap: the burst at once
      last_paced = Clock::now();
      if (burst_done) in_burst = 0;
      next_paced = last_paced + (burst_done ? p.pause : p.gap);
    }
    while (s->gate_out.pop_due(now, &held)) inject(held);
  }

  // One frame on its way out, through the outbound gate.
  void emit(const std::vector<std::uint8_t>& f, Clock::time_point now) {
    refresh_plan();
    if (!s->gate_out.active()) {
      inject(f);
      return;
    }
    const FaultGate::Decision d = s->gate_out.decide(true);
    switch (d.fate) {
      case FaultGate::Fate::kDrop: return;
      case FaultGate::Fate::kDelay: s->gate_out.park(f, now + delay); break;
      case FaultGate::Fate::kHold: s->gate_out.hold(f, now); break;
      case FaultGate::Fate::kPass: inject(f); break;
    }
    if (d.duplicate) inject(f);
    if (d.fate != FaultGate::Fate::kHold && s->gate_out.take_held(&held_out)) inject(held_out);
  }

  void inject(const std::vector<std::uint8_t>& f) {
    if (!cap.inject(f.data(), f.size())) s->log.send_errors.fetch_add(1, std::memory_order_acq_rel);
  }

  void tick(Clock::time_point now) {
    std::uint64_t closed = 0;
    out.clear();
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->protocol->tick(now, out);
      closed = s->protocol->bulk().closed();
      s->blocks_closed.store(closed, std::memory_order_release);
    }
    send_all(now);
    if (closed != reported_blocks) report_blocks();
  }

  void report_blocks() {
    std::vector<BlockRecord> fresh;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      const BulkTracker& b = s->protocol->bulk();
      if (s->block_observer)
        for (const BlockRecord& r : b.records())
          if (r.seq >= reported_blocks) fresh.push_back(r);
      reported_blocks = b.closed();
    }
    for (const BlockRecord& r : fresh) s->block_observer(r);
  }

  std::shared_ptr<State> s;
  platform::Capture& cap;
  std::uint8_t buf[kMaxFrameLen];
  std::vector<OutFrame> out;
  std::vector<std::vector<std::uint8_t>> arp_out;
  std::deque<std::vector<std::uint8_t>> paced;
  std::deque<std::pair<Clock::time_point, std::vector<std::uint8_t>>> holding;  // held replies, by due time
  Clock::time_point next_paced{};
  Clock::time_point last_paced{};  // when the last reply fragment left
  std::uint32_t in_burst = 0;      // fragments of the burst under way
  std::vector<std::uint8_t> held, held_out;
  std::uint64_t generation = 0;
  Clock::time_point last_frame{};
  std::chrono::milliseconds delay{0};
  std::uint64_t reported_blocks = 0;
};

void Board::run(const std::shared_ptr<State>& s) {
  auto loop = std::make_unique<Loop>(s);
  loop->run();
}

}  // namespace palvor::board
