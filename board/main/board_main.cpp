// palvor-board: runs the virtual controller board on one adapter until SIGINT
// or SIGTERM, printing one line per frame addressed to it and what it answered
// (bulk data: one line per block). Signals only set a flag; the main thread polls
// it and stops the board.
#include <arpa/inet.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
               "                    [--no-close-reply] [--echo] [--identity WORD]\n"
               "                    [--identity-length N] [--reply-gap-us N] [--ack-script S,S,...]\n"
               "                    [--block-size N] [--drop-in F] [--drop-out F] [--duplicate F]\n"
               "                    [--reorder F] [--delay F] [--delay-ms N] [--seed N]\n");
}

bool parse_number(const char* text, unsigned long long max, unsigned long long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

bool parse_fraction(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
  *out = v;
  return true;
}

bool parse_script(const char* text, std::vector<std::uint8_t>* out) {
  out->clear();
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',') continue;
    if (*p < '0' || *p > '3') return false;
    out->push_back(static_cast<std::uint8_t>(*p - '0'));
  }
  return !out->empty();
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
  Behaviour behaviour;
  FaultPlan plan;
  std::vector<std::uint8_t> script;
  std::optional<std::uint64_t> block_size;
  auto bad = [](const std::string& opt, const char* value) {
    std::fprintf(stderr, "palvor-board: bad value for %s: %s\n", opt.c_str(), value);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    unsigned long long n = 0;
    if (a == "--echo") {
      behaviour.echo = true;
    } else if (a == "--identity" && has_value) {
      if (!parse_number(argv[++i], 0xFFFF, &n)) return bad(a, argv[i]);
      behaviour.identity = static_cast<std::uint16_t>(n);
    } else if (a == "--identity-length" && has_value) {
      if (!parse_number(argv[++i], kMaxMessageBytes, &n)) return bad(a, argv[i]);
      behaviour.identity_reply_length = static_cast<std::uint32_t>(n);
    } else if (a == "--reply-gap-us" && has_value) {
      if (!parse_number(argv[++i], 1000000, &n)) return bad(a, argv[i]);
      behaviour.reply_gap = std::chrono::microseconds(n);
    } else if (a == "--ack-script" && has_value) {
      if (!parse_script(argv[++i], &script)) return bad(a, argv[i]);
    } else if (a == "--block-size" && has_value) {
      if (!parse_number(argv[++i], 0xFFFFFFFFull, &n)) return bad(a, argv[i]);
      block_size = n;
    } else if ((a == "--drop-in" || a == "--drop-out" || a == "--duplicate" || a == "--reorder" ||
                a == "--delay") && has_value) {
      double f = 0;
      if (!parse_fraction(argv[++i], &f)) return bad(a, argv[i]);
      if (a == "--drop-in") plan.drop_in = f;
      if (a == "--drop-out") plan.drop_out = f;
      if (a == "--duplicate") plan.duplicate_in = plan.duplicate_out = f;
      if (a == "--reorder") plan.reorder_in = plan.reorder_out = f;
      if (a == "--delay") plan.delay_in = plan.delay_out = f;
    } else if (a == "--delay-ms" && has_value) {
      if (!parse_number(argv[++i], 60000, &n)) return bad(a, argv[i]);
      plan.delay = std::chrono::milliseconds(n);
    } else if (a == "--seed" && has_value) {
      if (!parse_number(argv[++i], ~0ull, &n)) return bad(a, argv[i]);
      plan.seed = n;
    } else if (a == "--if" && has_value) {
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
  board.set_behaviour(behaviour);
  board.set_ack_script(script);
  board.set_block_size(block_size);
  board.set_faults(plan);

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

  board.set_block_observer([t0](const BlockRecord& b) {
    const double ms = std::chrono::duration<double, std::milli>(b.last - t0).count();
    std::printf("board %10.3f ms  block #%llu tag %u: %llu of %llu bytes (%s), %llu frames, %llu copies, "
                "%s, ended by %s, hash %016llX\n",
                ms, static_cast<unsigned long long>(b.seq), b.tag, static_cast<unsigned long long>(b.bytes),
                static_cast<unsigned long long>(b.size), std::string(to_string(b.size_source)).c_str(),
                static_cast<unsigned long long>(b.frames), static_cast<unsigned long long>(b.duplicate_frames),
                b.complete ? "complete" : "INCOMPLETE", std::string(to_string(b.end)).c_str(),
                static_cast<unsigned long long>(b.hash));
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
  const MessageCounts mc = board.message_counts();
  const FaultCounts in = board.faults_in();
  const FaultCounts out = board.faults_out();
  auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("board stopped: %llu frames (%llu open, %llu close, %llu command, %llu swath command, "
              "%llu bulk, %llu other, %llu invalid), %llu open replies, %llu close replies, "
              "%llu acknowledgements, %llu replies, %llu send errors\n",
              u(log.total()), u(log.count(FrameKind::kOpenRequest)), u(log.count(FrameKind::kCloseRequest)),
              u(log.count(FrameKind::kCommand)), u(log.count(FrameKind::kSwathCommand)),
              u(log.count(FrameKind::kBulkData)), u(log.count(FrameKind::kOther)),
              u(log.count(FrameKind::kInvalid)), u(log.answered(Answer::kOpenReply)),
              u(log.answered(Answer::kCloseReply)), u(log.answered(Answer::kAck)), u(log.answered(Answer::kReply)),
              u(log.send_errors.load()));
  std::printf("messages: %llu commands, %llu swath commands, %llu repeats; blocks: %llu closed; "
              "faults in: %llu dropped, %llu duplicated, %llu reordered, %llu delayed; "
              "out: %llu dropped, %llu duplicated, %llu reordered, %llu delayed\n",
              u(mc.commands), u(mc.swath_commands), u(mc.repeats), u(board.blocks_closed()), u(in.dropped),
              u(in.duplicated), u(in.reordered), u(in.delayed), u(out.dropped), u(out.duplicated),
              u(out.reordered), u(out.delayed));
  return clean ? 0 : 1;
}
