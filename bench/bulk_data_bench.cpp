// Bulk data through the session with the virtual board receiving, in the lab:
// PSocketSendSwathData from the host namespace, the board in its namespace
// placing every frame, checking each block by byte count and hashing it.
//
// - BulkData/<block bytes>/<blocks per iteration>: one swath command at set-up
//   gives the blocks their tag and the board is told the block size, so blocks
//   follow each other on that tag without further commands (each starts with
//   different bytes). An iteration sends its blocks back to back and ends when the
//   board has closed them all, so the figure includes the board keeping up.
//   Counters: payload MB/s; wire MB/s (whole frames, the unit of the batch-sender
//   baseline in batch_sender_bench.cpp, which runs in the same program);
//   complete%, the share of the blocks the board reported complete; whether the
//   board's hash of the last block matches the host's data.
// - BatchSenderToBoard: the baseline's raw batch send against the same
//   receiving board, to tell the cost of a reader on the far veth end from the
//   cost of the message layer.
// - BoardBulkFrames: the board's protocol alone on bulk frames, no network.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "link/frame_big_sender.h"
#include "link/psocket_api.h"
#include "tools/lab/lab.h"

namespace {

using namespace palvor;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kBlockLimit{20};
// The measuring thread checks for the end of an iteration this often: a short
// sleep, so that it does not take a CPU from the senders it measures.
constexpr std::chrono::microseconds kWaitStep{50};
constexpr std::uint32_t kFrameData = 1472;
constexpr std::uint32_t kFrameBytes = 1514;

// The lab, the running board and an open session, made once for the program.
struct Rig {
  std::unique_ptr<lab::Lab> lab;
  std::unique_ptr<board::Board> board;
  void* socket = nullptr;
  std::string error;

  Rig() {
    if (!lab::Lab::available(&error)) return;
    try {
      if (std::getenv("PALVOR_LOCK_DIR") == nullptr) {
        static const std::string dir = "/tmp/palvor-bench-lock-" + std::to_string(::getpid());
        ::setenv("PALVOR_LOCK_DIR", dir.c_str(), 1);
      }
      lab = std::make_unique<lab::Lab>(1);
      board::BoardConfig c;
      c.ifname = lab->board_if();
      c.ip = lab->board_ipv4();
      c.mac = lab->board_mac();
      c.log_capacity = 64;
      board = std::make_unique<board::Board>(c);
      board->set_kept_blocks(0);
      std::string why;
      if (!lab->in_board(0, [&] { return board->start(&why); })) {
        error = "board: " + why;
        return;
      }
      socket = lab->in_host([] { return PSocketCreate(); });
      const bool open = socket != nullptr && lab->in_host([&] {
        return PSocketOpen(socket, lab->host_if().c_str(), lab->host_mac(), lab->board_mac(),
                           lab::in_memory_order(lab->host_ipv4()), lab::in_memory_order(lab->board_ipv4())) == 1;
      });
      if (!open) error = "the session did not open";
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  ~Rig() {
    if (socket != nullptr) lab->in_host([&] { PSocketDelete(socket); });
    if (board) board->stop();
  }
  bool ok() const { return error.empty() && socket != nullptr; }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BulkData(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok()) {
    state.SkipWithError(r.error.empty() ? "lab not available" : r.error.c_str());
    return;
  }
  const auto size = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> block(size);
  for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));

  lab::EnterNamespace in(r.lab->host_ns());
  r.board->set_block_size(size);
  // The swath command whose tag the blocks carry.
  std::vector<std::uint8_t> header(1408, 0);
  header[0] = 0x09;
  header[1] = 0x47;
  std::memcpy(&header[4], &size, 4);
  if (PSocketSendSwathCMD(r.socket, header.data(), static_cast<std::uint32_t>(header.size()), 0) != 1) {
    state.SkipWithError("the board did not acknowledge the swath command");
    return;
  }
  r.board->clear_records();

  const auto per_iteration = static_cast<std::uint64_t>(state.range(1));
  std::uint64_t serial = 0;
  for (auto _ : state) {
    const std::uint64_t want = r.board->blocks_closed() + per_iteration;
    for (std::uint64_t k = 0; k < per_iteration; ++k) {
      std::memcpy(block.data(), &++serial, sizeof serial);  // each block starts differently
      if (PSocketSendSwathData(r.socket, block.data(), size) != 1) {
        state.SkipWithError("PSocketSendSwathData failed");
        break;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + kBlockLimit;
    while (r.board->blocks_closed() < want) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("the board did not close the blocks");
        break;
      }
      std::this_thread::sleep_for(kWaitStep);
    }
  }
  const std::uint64_t last_hash = board::block_hash(block);
  const auto blocks = r.board->blocks();
  std::uint64_t complete = 0;
  for (const auto& b : blocks) complete += b.complete ? 1 : 0;
  const double n = static_cast<double>(state.iterations() * per_iteration);
  const double frames = static_cast<double>((size + kFrameData - 1) / kFrameData);
  state.counters["MB/s"] = benchmark::Counter(n * size / 1e6, benchmark::Counter::kIsRate);
  state.counters["wire MB/s"] = benchmark::Counter(n * frames * kFrameBytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["complete%"] =
      blocks.empty() ? 0.0 : 100.0 * static_cast<double>(complete) / static_cast<double>(blocks.size());
  state.counters["last hash ok"] = !blocks.empty() && blocks.back().hash == last_hash ? 1 : 0;
  r.board->set_block_size(std::nullopt);
}

// The foundation's raw batch send (4,416 prepared frames per iteration through a
// FrameBigSender of its own) against the same receiving board: frames to the
// board's MAC that belong to no session, so the board captures and counts each
// one. Set beside BatchSender (nothing reading), it shows what a reader on the
// far veth end costs the sender before any message layer is involved.
void BatchSenderToBoard(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok()) {
    state.SkipWithError(r.error.empty() ? "lab not available" : r.error.c_str());
    return;
  }
  std::vector<std::vector<std::uint8_t>> frames(4416, std::vector<std::uint8_t>(kFrameBytes));
  const board::FrameAddress a{r.lab->board_mac(), r.lab->host_mac(), r.lab->host_ipv4(), r.lab->board_ipv4()};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto off = static_cast<std::uint32_t>(i * kFrameData / 2);
    const board::SessionHeader h{board::kTypeBulk, 0, 1, 0, static_cast<std::uint8_t>(off),
                                 static_cast<std::uint8_t>(off >> 8), static_cast<std::uint16_t>(off >> 16)};
    board::build_frame_headers(frames[i], a, h, board::kFullIpTotalLen);
    for (std::size_t b = board::kHeadersLen; b < kFrameBytes; ++b) frames[i][b] = static_cast<std::uint8_t>(i + b);
  }
  lab::EnterNamespace in(r.lab->host_ns());
  link::FrameBigSender sender;
  if (!sender.Open(r.lab->host_if())) {
    state.SkipWithError("batch sender cannot open the host adapter");
    return;
  }
  const std::uint64_t seen_before = r.board->message_counts().no_session;
  for (auto _ : state) {
    for (const auto& f : frames) {
      if (!sender.Queue(f.data(), f.size())) {
        state.SkipWithError("queueing a frame failed");
        break;
      }
    }
    sender.Flush();
    const auto deadline = std::chrono::steady_clock::now() + kBlockLimit;
    while (sender.Busy() || sender.BufferReady(0) || sender.BufferReady(1) || sender.BufferReady(2)) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("batch sender did not become idle");
        break;
      }
      std::this_thread::sleep_for(kWaitStep);
    }
  }
  sender.Close();
  std::this_thread::sleep_for(200ms);  // let the board take the last frames
  const double sent = static_cast<double>(state.iterations()) * static_cast<double>(frames.size());
  state.counters["MB/s"] = benchmark::Counter(sent * kFrameBytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["received%"] =
      100.0 * static_cast<double>(r.board->message_counts().no_session - seen_before) / sent;
}
BENCHMARK(BatchSenderToBoard)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The board's protocol alone on bulk frames (no capture, no network): what the
// receive loop can take per second at most.
void BoardBulkFrames(benchmark::State& state) {
  constexpr board::Mac kHost = 0x0100'0000'0002ull, kBoard = 0x0200'0000'0002ull;
  const board::FrameAddress to_board{kBoard, kHost, 0xC0A801BC, 0xC0A80119};
  board::BoardProtocol p(kBoard, 0xC0A80119, board::BoardProtocol::Limits{});
  p.bulk().set_kept_blocks(0);
  std::vector<board::OutFrame> out;
  std::vector<std::uint8_t> f(board::kMaxFrameLen);
  board::build_control_frame(f, to_board, board::SessionHeader::control(board::kTypeControl, 0, 0, 3, board::kFlagOpenRequest));
  p.handle(std::span<const std::uint8_t>(f.data(), board::kControlFrameLen), board::Faults{}, std::chrono::steady_clock::now(), out);
  const std::uint8_t port = out.at(0).bytes.at(37);
  constexpr std::uint32_t kFrames = 4416;
  p.bulk().set_block_size(std::uint64_t{kFrames} * kFrameData);
  std::vector<std::vector<std::uint8_t>> frames(kFrames, std::vector<std::uint8_t>(board::kMaxFrameLen));
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const std::uint32_t off = i * kFrameData / 2;
    const board::SessionHeader h{board::kTypeBulk, port, 1, 3, static_cast<std::uint8_t>(off),
                                 static_cast<std::uint8_t>(off >> 8), static_cast<std::uint16_t>(off >> 16)};
    std::vector<std::uint8_t> d(kFrameData, static_cast<std::uint8_t>(i));
    board::build_fragment(frames[i], to_board, h, d, false);
  }
  std::uint64_t serial = 0;
  for (auto _ : state) {
    ++serial;
    std::memcpy(&frames[0][board::kOffPayload], &serial, sizeof serial);
    for (const auto& fr : frames) p.handle(fr, board::Faults{}, std::chrono::steady_clock::now(), out);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
  state.counters["complete"] = static_cast<double>(p.bulk().completed());
}
BENCHMARK(BoardBulkFrames)->Unit(benchmark::kMillisecond);

}  // namespace

// 4,416 frames per block, one batch of the baseline; 1 MiB swaths one at a time
// and sixteen back to back.
BENCHMARK(BulkData)
    ->Args({4416 * 1472, 1})
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 16})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
