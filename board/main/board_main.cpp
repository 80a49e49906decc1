// palvor-board: runs the virtual controller board on one adapter until SIGINT
// or SIGTERM, printing one line per frame addressed to it and what it answered.
// Signals only set a flag; the main thread polls it and stops the board.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "board/board.h"
#include "platform/adapters.h"

namespace {

constexpr std::chrono::milliseconds kSignalPoll{50};
std::atomic<bool> g_quit{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_signal(int) { g_quit.store(true); }

void usage() {
  std::fprintf(stderr,
               "usage: palvor-board --if NAME [--ip A.B.C.D] [--ignore-first-open] [--silent]\n"
               "                    [--p3-zero] [--wrong-mac] [--wrong-dst-mac] [--wrong-p1]\n"
               "                    [--no-close-reply]\n");
}

bool parse_ip(const char* text, palvor::board::Ipv4* out) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

std::string header_text(const std::vector<std::uint8_t>& f) {
  if (f.size() < palvor::board::kHeadersLen) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X %02X %02X %02X %02X", f[34], f[35], f[36], f[37],
                f[38], f[39], f[40], f[41]);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace palvor::board;
  BoardConfig config;
  Faults faults;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--if" && i + 1 < argc) {
      config.ifname = argv[++i];
    } else if (a == "--ip" && i + 1 < argc) {
      if (!parse_ip(argv[++i], &config.ip)) {
        std::fprintf(stderr, "palvor-board: not an IPv4 address: %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--ignore-first-open") {
      faults.ignore_first_open = true;
    } else if (a == "--silent") {
      faults.silent = true;
    } else if (a == "--p3-zero") {
      faults.p3_zero = true;
    } else if (a == "--wrong-mac") {
      faults.wrong_src_mac = true;
    } else if (a == "--wrong-dst-mac") {
      faults.wrong_dst_mac = true;
    } else if (a == "--wrong-p1") {
      faults.wrong_p1 = true;
    } else if (a == "--no-close-reply") {
      faults.no_close_reply = true;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "palvor-board: unknown argument %s\n", a.c_str());
      usage();
      return 2;
    }
  }
  if (config.ifname.empty()) {
    usage();
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  Board board(config);
  board.switches().set(faults);

  const auto t0 = std::chrono::steady_clock::now();
  board.set_observer([t0](const LogEntry& e) {
    const double ms = std::chrono::duration<double, std::milli>(e.time - t0).count();
    const std::string from =
        e.bytes.size() >= 12 ? palvor::platform::mac_to_text(get_mac(std::span<const std::uint8_t, 6>(e.bytes.data() + 6, 6)))
                             : std::string("?");
    std::string what(to_string(e.outcome.answer));
    if (e.outcome.answer != Answer::kNone) {
      what += " [" + header_text(e.reply) + "]";
    } else {
      what += std::string(" - ") + std::string(to_string(e.outcome.note));
      if (e.outcome.kind == FrameKind::kInvalid) what += std::string(": ") + std::string(to_string(e.outcome.error));
    }
    std::printf("board %10.3f ms  #%llu  %4zu bytes from %s  %-13s [%s]  -> %s\n", ms,
                static_cast<unsigned long long>(e.seq), e.length, from.c_str(),
                std::string(to_string(e.outcome.kind)).c_str(), header_text(e.bytes).c_str(), what.c_str());
  });

  std::string error;
  if (!board.start(&error)) {
    std::fprintf(stderr, "palvor-board: %s\n", error.c_str());
    return 1;
  }
  std::printf("board listening on %s, MAC %s, IPv4 %s\n", config.ifname.c_str(),
              palvor::platform::mac_to_text(board.mac()).c_str(),
              palvor::platform::ipv4_to_text(board.ip()).c_str());

  while (!g_quit.load()) std::this_thread::sleep_for(kSignalPoll);

  const bool clean = board.stop();
  const FrameLog& log = board.log();
  std::printf("board stopped: %llu frames (%llu open, %llu close, %llu other, %llu invalid), "
              "%llu open replies, %llu close replies, %llu send errors\n",
              static_cast<unsigned long long>(log.total()),
              static_cast<unsigned long long>(log.count(FrameKind::kOpenRequest)),
              static_cast<unsigned long long>(log.count(FrameKind::kCloseRequest)),
              static_cast<unsigned long long>(log.count(FrameKind::kOther)),
              static_cast<unsigned long long>(log.count(FrameKind::kInvalid)),
              static_cast<unsigned long long>(log.answered(Answer::kOpenReply)),
              static_cast<unsigned long long>(log.answered(Answer::kCloseReply)),
              static_cast<unsigned long long>(log.send_errors.load()));
  return clean ? 0 : 1;
}
