// Batched transmission against a plain loop of single injections and against the
// raw rate of the adapter, side by side, in the lab: all three push the same
// 1,514-byte bulk-data frames out of the host veth end towards the board
// namespace, one block of 4,416 frames per iteration.
//
// - RawBlast: the baseline. One AF_PACKET socket bound to the adapter, sendmmsg()
//   of 64 prepared frames at a time, nothing else: no copy, no thread, no
//   queue discipline bypass, no pre-frame.
// - BatchSender: link::FrameBigSender (queue every frame, flush, wait until the
//   transmit thread has handed every buffer to the adapter). BatchSender/stream:0
//   waits at the end of every iteration, so the copy into the queue and the
//   transmission of a block follow each other; BatchSender/stream:1 queues block
//   after block as the message layer does, the copy of one block beside the
//   transmission of the one before, and waits once, inside the last iteration.
// - InjectLoop: a capture handle opened for sending, one inject() per frame.
//
// What is fair: nothing reads on the board end in either case. A veth delivers
// each frame synchronously into the peer's receive backlog (or counts a drop on
// the sending side when that backlog is full), so the sender never waits for a
// reader; a reader on the board end would only compete for the same CPUs. Both
// benchmarks face the same peer. The counters show frames/s and MB/s of frames
// handed to the adapter (wall-clock time), and how many of them the board end
// counted as received, so that a sender that quietly drops frames cannot look fast.
// Only the 1,514-byte frames of the measured iterations count as received: the
// batch sender's 60-byte frame before each transmission is told apart by size.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board_frames.h"
#include "link/frame_big_sender.h"
#include "platform/capture.h"
#include "platform/send_queue.h"
#include "tools/lab/lab.h"

namespace {

using namespace palvor;

constexpr std::size_t kFrameLen = 1514;
constexpr std::size_t kFramesPerBlock = link::kBatchFrames;  // one full queue buffer
constexpr std::chrono::seconds kIdleLimit{20};
// The measuring thread checks for the end of an iteration this often: a short
// sleep, so that it does not take a CPU from the senders it measures.
constexpr std::chrono::microseconds kWaitStep{50};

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

// What the board end has counted as received (ip -s -j link show).
struct RxCounts {
  std::int64_t packets = -1;
  std::int64_t bytes = -1;
};

std::int64_t json_number(const std::string& text, std::size_t from, const std::string& key) {
  const std::size_t at = text.find("\"" + key + "\":", from);
  if (at == std::string::npos) return -1;
  std::int64_t n = 0;
  bool digits = false;
  for (std::size_t i = at + key.size() + 3; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    digits = true;
  }
  return digits ? n : -1;
}

RxCounts board_rx(const lab::Lab& lab) {
  const std::string ip = lab::ip_program();
  if (ip.empty()) return {};
  const auto r = lab::run_program({ip, "-n", lab.board_ns(), "-s", "-j", "link", "show", "dev", lab.board_if()});
  if (r.status != 0) return {};
  // ..."stats64":{"rx":{"bytes":N,"packets":N,...
  const std::size_t rx = r.output.find("\"rx\":");
  if (rx == std::string::npos) return {};
  return {json_number(r.output, rx, "packets"), json_number(r.output, rx, "bytes")};
}

// Full frames among what arrived between two readings: every other frame that
// the senders put out is a 60-byte one, so packets and bytes together tell them
// apart (full * 1514 + small * 60 = bytes, full + small = packets).
std::int64_t full_frames_between(const RxCounts& before, const RxCounts& after) {
  if (before.packets < 0 || before.bytes < 0 || after.packets < 0 || after.bytes < 0) return -1;
  const std::int64_t packets = after.packets - before.packets;
  const std::int64_t bytes = after.bytes - before.bytes;
  constexpr auto kSmall = static_cast<std::int64_t>(link::kPreFrameBytes);
  return (bytes - kSmall * packets) / (static_cast<std::int64_t>(kFrameLen) - kSmall);
}

// The counters of one run; rx_before is read just before the first measured
// iteration and the board end is read again right after the last one.
void report(benchmark::State& state, const lab::Lab& lab, const RxCounts& rx_before) {
  const double sent = static_cast<double>(state.iterations()) * kFramesPerBlock;
  state.counters["frames/s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(sent * kFrameLen / 1e6, benchmark::Counter::kIsRate);
  const std::int64_t full = full_frames_between(rx_before, board_rx(lab));
  if (full >= 0 && sent > 0) state.counters["received%"] = 100.0 * static_cast<double>(full) / sent;
}

bool sender_idle(const link::FrameBigSender& s) {
  if (s.Busy()) return false;
  for (int i = 0; i < link::kBatchBuffers; ++i)
    if (s.BufferReady(i)) return false;
  return true;
}

void BatchSender(benchmark::State& state) {
  const bool stream = state.range(0) != 0;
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
  const RxCounts rx_before = board_rx(*lab);
  benchmark::IterationCount done = 0;
  for (auto _ : state) {
    for (const auto& f : block) {
      if (!sender.Queue(f.data(), f.size())) {
        state.SkipWithError("queueing a frame failed");
        break;
      }
    }
    sender.Flush();
    if (stream && ++done < state.max_iterations) continue;
    const auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
    while (!sender_idle(sender)) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("batch sender did not become idle");
        break;
      }
      std::this_thread::sleep_for(kWaitStep);
    }
  }
  report(state, *lab, rx_before);
  sender.Close();
}

// The baseline: the same frames straight from the prepared block into one
// AF_PACKET socket, 64 to a sendmmsg() call. A refused call (full socket buffer)
// is tried again, so every frame of every iteration goes out.
constexpr std::size_t kBlastBatch = 64;

void RawBlast(benchmark::State& state) {
  std::string why;
  lab::Lab* lab = the_lab(&why);
  if (!lab) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto& block = frames(*lab);
  lab::EnterNamespace in(lab->host_ns());
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    state.SkipWithError("no AF_PACKET socket");
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_ifindex = static_cast<int>(::if_nametoindex(lab->host_if().c_str()));
  if (addr.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("cannot bind to the host adapter");
    return;
  }
  std::array<iovec, kBlastBatch> iov{};
  std::array<mmsghdr, kBlastBatch> msgs{};
  const RxCounts rx_before = board_rx(*lab);
  for (auto _ : state) {
    std::size_t next = 0;
    while (next < block.size()) {
      const std::size_t n = std::min(kBlastBatch, block.size() - next);
      for (std::size_t i = 0; i < n; ++i) {
        iov[i].iov_base = const_cast<std::uint8_t*>(block[next + i].data());
        iov[i].iov_len = block[next + i].size();
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      const int rc = ::sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), 0);
      if (rc > 0) {
        next += static_cast<std::size_t>(rc);
      } else if (rc < 0 && errno != EINTR && errno != ENOBUFS && errno != EAGAIN) {
        state.SkipWithError("sendmmsg failed");
        break;
      }
    }
  }
  report(state, *lab, rx_before);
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
  const RxCounts rx_before = board_rx(*lab);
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

// The batch sender's own share of the work, no network: queueing a block of 4,416
// frames (the copy into the queue buffer) and one transmit cycle over an adapter
// that takes every frame at once. This is what BatchSender/stream:0 adds to the
// raw rate, and what stream:1 hides behind the transmission of the block before.
class NullSender final : public platform::PacketSender {
public:
  bool send(const std::uint8_t*, std::size_t) override { return true; }
  std::size_t transmit(const platform::SendQueue& q) override { return q.bytes(); }
};

void BatchSenderQueueOnly(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> block(kFramesPerBlock, std::vector<std::uint8_t>(kFrameLen));
  for (std::size_t i = 0; i < block.size(); ++i)
    for (std::size_t b = 0; b < kFrameLen; ++b) block[i][b] = static_cast<std::uint8_t>(i + b);
  platform::set_packet_sender_opener(
      [](const std::string&, std::string*) -> std::unique_ptr<platform::PacketSender> {
        return std::make_unique<NullSender>();
      });
  {
    link::FrameBigSender sender;
    if (!sender.OpenHandle("null0")) {
      state.SkipWithError("no sender");
    } else {
      for (auto _ : state) {
        for (const auto& f : block)
          if (!sender.Queue(f.data(), f.size())) state.SkipWithError("queueing a frame failed");
        sender.Flush();
        sender.Step();
      }
      state.counters["frames/s"] = benchmark::Counter(
          static_cast<double>(state.iterations()) * kFramesPerBlock, benchmark::Counter::kIsRate);
    }
    sender.Close();
  }
  platform::set_packet_sender_opener({});
}

}  // namespace

// Wall-clock time: the batch sender's work happens on its own thread.
BENCHMARK(RawBlast)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BatchSender)->ArgName("stream")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(InjectLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BatchSenderQueueOnly)->Unit(benchmark::kMillisecond);
