// palvor-demo: builds a lab (a host namespace and a board namespace joined by a
// veth pair), runs the virtual board in the board namespace, opens and closes a
// session from the host namespace through the exported socket functions, and
// prints what each side saw. The lab's destructor removes the namespaces, also
// when a step fails; scripts/demo sweeps up after a killed run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "board/board.h"
#include "link/psocket_api.h"
#include "platform/adapters.h"
#include "tools/lab/lab.h"

namespace {

using namespace palvor;
using Clock = std::chrono::steady_clock;

int run() {
  std::string why;
  if (!lab::Lab::available(&why)) {
    std::fprintf(stderr, "palvor-demo: cannot build a lab: %s\n", why.c_str());
    return 2;
  }
  lab::Lab lab(1);
  std::printf("lab %s: host %s (%s, %s)  <->  board %s (%s, %s)\n", lab.name().c_str(), lab.host_if().c_str(),
              platform::mac_to_text(lab.host_mac()).c_str(), platform::ipv4_to_text(lab.host_ipv4()).c_str(),
              lab.board_if().c_str(), platform::mac_to_text(lab.board_mac()).c_str(),
              platform::ipv4_to_text(lab.board_ipv4()).c_str());

  board::BoardConfig config;
  config.ifname = lab.board_if();
  config.ip = lab.board_ipv4();
  config.mac = lab.board_mac();
  board::Board board(config);
  const auto t0 = Clock::now();
  board.set_observer([t0](const board::LogEntry& e) {
    const double ms = std::chrono::duration<double, std::milli>(e.time - t0).count();
    std::printf("  board %8.1f ms: %zu bytes, %s [%s] -> %s%s%s\n", ms, e.length,
                std::string(board::to_string(e.outcome.kind)).c_str(), board::session_header_text(e.bytes).c_str(),
                std::string(board::to_string(e.outcome.answer)).c_str(), e.reply.empty() ? "" : " ",
                e.reply.empty() ? "" : ("[" + board::session_header_text(e.reply) + "]").c_str());
  });
  std::string err;
  if (!lab.in_board(0, [&] { return board.start(&err); })) {
    std::fprintf(stderr, "palvor-demo: board: %s\n", err.c_str());
    return 1;
  }
  std::printf("board running in %s\n", lab.board_ns(0).c_str());

  const int result = lab.in_host([&]() -> int {
    void* s = PSocketCreate();
    if (s == nullptr) {
      std::fprintf(stderr, "palvor-demo: PSocketCreate failed (no port slot)\n");
      return 1;
    }
    auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    std::printf("  host  %8.1f ms: PSocketOpen on %s\n", ms(), lab.host_if().c_str());
    const int opened = PSocketOpen(s, lab.host_if().c_str(), lab.host_mac(), lab.board_mac(),
                                   lab::in_memory_order(lab.host_ipv4()), lab::in_memory_order(lab.board_ipv4()));
    std::printf("  host  %8.1f ms: PSocketOpen -> %d\n", ms(), opened);
    if (opened) {
      PSocketClose(s);
      std::printf("  host  %8.1f ms: PSocketClose done\n", ms());
    }
    PSocketDelete(s);
    return opened ? 0 : 1;
  });

  board.stop();
  const board::FrameLog& log = board.log();
  std::printf("board saw %llu frames: %llu open, %llu close requests; sent %llu open, %llu close replies\n",
              static_cast<unsigned long long>(log.total()),
              static_cast<unsigned long long>(log.count(board::FrameKind::kOpenRequest)),
              static_cast<unsigned long long>(log.count(board::FrameKind::kCloseRequest)),
              static_cast<unsigned long long>(log.answered(board::Answer::kOpenReply)),
              static_cast<unsigned long long>(log.answered(board::Answer::kCloseReply)));
  std::printf("%s\n", result == 0 ? "demo: session opened and closed" : "demo: FAILED");
  return result;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "palvor-demo: %s\n", e.what());
    return 1;
  }
}
