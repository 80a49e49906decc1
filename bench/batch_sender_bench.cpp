// Batched transmission against a plain loop of single injections, side by side,
// in the lab: both push the same 1,514-byte bulk-data frames out of the host
// veth end towards the board namespace, one block of 4,416 frames per iteration.
//
// - BatchSender: link::FrameBigSender (queue every frame, flush, wait until the
//   transmit thread has handed every buffer to the adapter).
// - InjectLoop: a capture handle opened for sending, one inject() per frame.
//
// What is fair: nothing reads on the board end in either case. A veth delivers
// each frame synchronously into the peer's receive backlog (or counts a drop on
// the sending side when that backlog is full), so the sender never waits for a
// reader; a reader on the board end would only compete for the same CPUs. Both
// benchmarks face the same peer. The counters show frames/s and MB/s of frames
// handed to the adapter (wall-clock time), and how many of them the board end
// counted as received, so that a sender that quietly drops frames cannot look fast.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board_frames.h"
#include "link/frame_big_sender.h"
#include "platform/capture.h"
#include "tools/lab/lab.h"

namespace {

using namespace palvor;

constexpr std::size_t kFrameLen = 1514;
constexpr std::size_t kFramesPerBlock = link::kBatchFrames;  // one full queue buffer
constexpr std::chrono::seconds kIdleLimit{20};

lab::Lab* the_lab(std::string* why) {
  static std::unique_ptr<lab::Lab> lab;
  static std::string error;
  if (!lab && error.empty()) {
    if (!lab::Lab::available(&error)) return nullptr;
    try {
      lab = std::make_unique<lab::Lab>(1);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!lab && why) *why = error.empty() ? "lab not available" : error;
  return lab.get();
}

// The same block of bulk-data frames for both senders: headers from the board's
// own codec, payload numbered per frame.
const std::vector<std::vector<std::uint8_t>>& frames(const lab::Lab& lab) {
  static std::vector<std::vector<std::uint8_t>> block;
  if (block.empty()) {
    block.resize(kFramesPerBlock, std::vector<std::uint8_t>(kFrameLen));
    const board::FrameAddress a{lab.board_mac(), lab.host_mac(), lab.host_ipv4(), lab.board_ipv4()};
    for (std::size_t i = 0; i < block.size(); ++i) {
      const auto off = static_cast<std::uint32_t>(i * 1472 / 2);
      board::SessionHeader h{0x82, 0x21, 1, 1, static_cast<std::uint8_t>(off), static_cast<std::uint8_t>(off >> 8),
                             static_cast<std::uint16_t>(off >> 16)};
      board::build_frame_headers(block[i], a, h, 1500);
      for (std::size_t b = board::kHeadersLen; b < kFrameLen; ++b) block[i][b] = static_cast<std::uint8_t>(i + b);
    }
  }
  return block;
}

// Packets the board end has counted as received (ip -s -j link show).
std::int64_t board_rx_packets(const lab::Lab& lab) {
  const std::string ip = lab::ip_program();
  if (ip.empty()) return -1;
  const auto r = lab::run_program({ip, "-n", lab.board_ns(), "-s", "-j", "link", "show", "dev", lab.board_if()});
  if (r.status != 0) return -1;
  // ..."stats64":{"rx":{"bytes":N,"packets":N,...
  const std::size_t rx = r.output.find("\"rx\":");
  if (rx == std::string::npos) return -1;
  const std::string key = "\"packets\":";
  const std::size_t at = r.output.find(key, rx);
  if (at == std::string::npos) return -1;
  std::int64_t n = 0;
  bool digits = false;
  for (std::size_t i = at + key.size(); i < r.output.size() && r.output[i] >= '0' && r.output[i] <= '9'; ++i) {
    n = n * 10 + (r.output[i] - '0');
    digits = true;
  }
  return digits ? n : -1;
}

void report(benchmark::State& state, const lab::Lab& lab, std::int64_t rx_before) {
  const double sent = static_cast<double>(state.iterations()) * kFramesPerBlock;
  state.counters["frames/s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(sent * kFrameLen / 1e6, benchmark::Counter::kIsRate);
  const std::int64_t rx_after = board_rx_packets(lab);
  if (rx_before >= 0 && rx_after >= 0 && sent > 0)
    state.counters["received%"] = 100.0 * static_cast<double>(rx_after - rx_before) / sent;
}

bool sender_idle(const link::FrameBigSender& s) {
  if (s.Busy()) return false;
  for (int i = 0; i < link::kBatchBuffers; ++i)
    if (s.BufferReady(i)) return false;
  return true;
}

void BatchSender(benchmark::State& state) {
  std::string why;
  lab::Lab* lab = the_lab(&why);
  if (!lab) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto& block = frames(*lab);
  lab::EnterNamespace in(lab->host_ns());
  link::FrameBigSender sender;
  if (!sender.Open(lab->host_if())) {
    state.SkipWithError("batch sender cannot open the host adapter");
    return;
  }
  const std::int64_t rx_before = board_rx_packets(*lab);
  for (auto _ : state) {
    for (const auto& f : block) {
      if (!sender.Queue(f.data(), f.size())) {
        state.SkipWithError("queueing a frame failed");
        break;
      }
    }
    sender.Flush();
    const auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
    while (!sender_idle(sender)) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("batch sender did not become idle");
        break;
      }
      std::this_thread::yield();
    }
  }
  report(state, *lab, rx_before);
  sender.Close();
}

void InjectLoop(benchmark::State& state) {
  std::string why;
  lab::Lab* lab = the_lab(&why);
  if (!lab) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto& block = frames(*lab);
  lab::EnterNamespace in(lab->host_ns());
  platform::CaptureParams p;
  p.device = lab->host_if();
  p.for_sending = true;
  auto cap = platform::open_capture(p, &why);
  if (!cap) {
    state.SkipWithError(("capture cannot open the host adapter: " + why).c_str());
    return;
  }
  const std::int64_t rx_before = board_rx_packets(*lab);
  for (auto _ : state) {
    for (const auto& f : block) {
      if (!cap->inject(f.data(), f.size())) {
        state.SkipWithError("inject failed");
        break;
      }
    }
  }
  report(state, *lab, rx_before);
}

}  // namespace

// Wall-clock time: the batch sender's work happens on its own thread.
BENCHMARK(BatchSender)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(InjectLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
