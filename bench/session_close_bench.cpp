// How long the session's open and close take against the virtual board, in a lab
// of its own: PSocketOpen (handshake and the three engines' start) and
// PSocketClose (handshake, then the engines' stop and the closing of their
// adapter handles). Counters: milliseconds per call.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "link/psocket_api.h"
#include "tools/lab/lab.h"

namespace {

using namespace palvor;
using Clock = std::chrono::steady_clock;

// Times PSocketOpen and PSocketClose against a virtual board in a lab; it is skipped when no lab
// can be set up.
void SessionOpenClose(benchmark::State& state) {
  std::string why;
  if (!lab::Lab::available(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  // When PALVOR_LOCK_DIR is unset, it is set to a folder named after this process's pid.
  if (std::getenv("PALVOR_LOCK_DIR") == nullptr) {
    static const std::string dir = "/tmp/palvor-bench-lock-" + std::to_string(::getpid());
    ::setenv("PALVOR_LOCK_DIR", dir.c_str(), 1);
  }
  std::unique_ptr<lab::Lab> lab;
  try {
    // A lab that cannot be built throws; the benchmark is then skipped.
    lab = std::make_unique<lab::Lab>(1);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // The board takes the board-side adapter, addresses and MAC of the lab and is started inside the
  // lab's board namespace.
  board::BoardConfig c;
  c.ifname = lab->board_if();
  c.ip = lab->board_ipv4();
  c.mac = lab->board_mac();
  c.log_capacity = 64;
  board::Board board(c);
  if (!lab->in_board(0, [&] { return board.start(&why); })) {
    state.SkipWithError(("board: " + why).c_str());
    return;
  }
  // The PSocket calls below are made from the lab's host namespace.
  lab::EnterNamespace in(lab->host_ns());
  void* socket = PSocketCreate();
  if (socket == nullptr) {
    state.SkipWithError("PSocketCreate failed");
    board.stop();
    return;
  }
  double open_ms = 0;
  double close_ms = 0;
  for (auto _ : state) {
    // Open and close are timed apart; an open that fails ends the loop.
    const auto t0 = Clock::now();
    if (PSocketOpen(socket, lab->host_if().c_str(), lab->host_mac(), lab->board_mac(),
                    lab::in_memory_order(lab->host_ipv4()), lab::in_memory_order(lab->board_ipv4())) != 1) {
      state.SkipWithError("the session did not open");
      break;
    }
    const auto t1 = Clock::now();
    PSocketClose(socket);
    const auto t2 = Clock::now();
    open_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    close_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  // Averages over the iterations run; the n > 0 check keeps an open that failed on the first
  // iteration from dividing by zero.
  const auto n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["open ms"] = open_ms / n;
    state.counters["close ms"] = close_ms / n;
  }
  PSocketDelete(socket);
  board.stop();
}

}  // namespace

// A fixed 10 iterations, in real time, since each call waits on the board.
BENCHMARK(SessionOpenClose)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
