// palvor-board: runs the virtual controller board on one adapter until SIGINT
// or SIGTERM, printing one line per frame addressed to it and what it answered
// (bulk data: one line per block). Signals only set a flag; the main thread polls
// it and stops the board. It runs only on a veth end inside a network namespace
// other than the machine's own (see board/adapter_check.h) unless --any-adapter
// is given; the check comes before any capture opens.
//
// The controller's command table answers the host, and the renderer draws every
// taken swath; the render is written as a PNG (--png PATH) at each print end and
// when the board stops. --echo and --ack-script answer with the bare protocol
// instead, as a board without firmware.
#include <arpa/inet.h>

#include <unistd.h>

#include <cerrno>

#include <array>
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

#include "board/adapter_check.h"
#include "board/board.h"
#include "board/board_controller.h"
#include "platform/adapters.h"

namespace {

// How often the main thread checks the quit flag and the controller logs, so a signal is acted on
// within about this long.
constexpr std::chrono::milliseconds kSignalPoll{50};
// Stored by the signal handler and read by the main loop; the static_assert keeps it lock-free,
// which is what lets a signal handler store into it.
std::atomic<bool> g_quit{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Only sets the flag; stopping the board, writing the render and printing the totals all happen on
// the main thread after the loop.
void on_signal(int) { g_quit.store(true); }

// Every switch, its value (none: a flag) and what it does; usage() prints this
// table and the parser asks it which switches take a value.
struct Switch {
  // The switch as typed, matched exactly by find_switch.
  const char* name;
  // The placeholder usage shows; when it is not null the parser takes the next argument as the
  // value.
  const char* value;
  const char* help;
};
// Usage prints in this order; main's branches must use the same names, since the table only tells
// the parser whether a value follows.
constexpr Switch kSwitches[] = {
    {"--if", "NAME", "the adapter to run on: a veth end inside a lab namespace (required)"},
    {"--any-adapter", nullptr,
     "run on any adapter, in any network namespace (on a real LAN the board answers printer searches as a printer)"},
    {"--ip", "A.B.C.D", "the board's IPv4 address (default 192.168.1.25)"},
    {"--ignore-first-open", nullptr, "leave the first open request unanswered"},
    {"--silent", nullptr, "answer nothing"},
    {"--p3-zero", nullptr, "send open replies with p3 = 0"},
    {"--wrong-mac", nullptr, "send replies from a wrong source MAC"},
    {"--wrong-dst-mac", nullptr, "send replies to a wrong destination MAC"},
    {"--wrong-p1", nullptr, "send replies with a wrong p1"},
    {"--no-close-reply", nullptr, "leave close requests unanswered"},
    {"--png", "PATH", "where the render of each job goes (default palvor-board.png in the current folder)"},
    {"--no-render", nullptr, "answer commands but render nothing"},
    {"--firmware", "N", "the firmware version the parameter block reports (default 670: feeds in the swath header)"},
    {"--echo", nullptr, "answer each command message with its own bytes (the command table is then off)"},
    {"--identity", "WORD", "the identity word the identity check reads (0-65535)"},
    {"--identity-length", "N", "the length of the identity reply in bytes"},
    {"--reply-gap-us", "N", "microseconds between the fragments of a reply (0-1000000)"},
    {"--reply-burst", "N", "fragments of a reply sent before a pause (0: no pauses)"},
    {"--reply-pause-us", "N", "microseconds of the pause after each burst of a reply (0-10000000)"},
    {"--ack-script", "S,S,...",
     "statuses (0-3) for the acknowledgements of swath commands, in turn (the command table is then off)"},
    {"--block-size", "N", "the size of every bulk block, in place of the swath header's"},
    {"--drop-in", "F", "fraction (0-1) of incoming frames dropped"},
    {"--drop-out", "F", "fraction (0-1) of outgoing frames dropped"},
    {"--duplicate", "F", "fraction (0-1) of frames duplicated, both ways"},
    {"--reorder", "F", "fraction (0-1) of frames held until the next, both ways"},
    {"--delay", "F", "fraction (0-1) of frames delayed, both ways"},
    {"--delay-ms", "N", "how long a delayed frame waits (0-60000 ms)"},
    {"--seed", "N", "seed of the fault fractions"},
    {"--dreq-silent", nullptr, "acknowledge data requests but never answer them"},
    {"--dreq-wrong-magic", nullptr, "answer data requests with a wrong magic"},
    {"--dreq-other-sub-id", nullptr, "answer data requests with the sub-id + 1"},
    {"--dreq-not-taken", nullptr, "answer data requests as not taken (nothing moves)"},
    {"--dreq-state", "N", "the state word of a taken data request (0-65535, default 1)"},
    {"--dreq-delay-ms", "N", "hold every data-request reply this long (0-60000 ms)"},
    {"--ready-word", "N", "the first data word of the answer to option 202 (default 1: ready)"},
    {"--head-count", "N", "the head count the answer to option 101 reports (0-65535, default 4)"},
    {"--head-extra", "N", "zero bytes after the head count in that answer (0-500)"},
    {"--lamp-values", "V,V,V,V,V",
     "the five lamp values of the lamp block (-32768-65535; R on, R off, L on, L off, offset)"},
    {"--lamp-untagged", nullptr, "answer the lamp-block read without its tag"},
    {"--help", nullptr, "print this help"},
};

void usage(std::FILE* to) {
  std::fprintf(to, "usage: palvor-board --if NAME [switches]\n\n");
  for (const Switch& s : kSwitches) {
    // A switch with a value prints as "--ip A.B.C.D", padded to 22 columns.
    const std::string left = std::string(s.name) + (s.value != nullptr ? std::string(" ") + s.value : "");
    std::fprintf(to, "  %-22s %s\n", left.c_str(), s.help);
  }
}

// "-h" is not in the table, so it gets null here and main handles it by name.
const Switch* find_switch(const std::string& name) {
  for (const Switch& s : kSwitches)
    if (name == s.name) return &s;
  return nullptr;
}

// Base 0: "0x10" reads 16, "010" reads 8, "10" reads 10. An empty text, trailing text, overflow
// (errno) or a value above max is refused, and out is written only on success.
bool parse_number(const char* text, unsigned long long max, unsigned long long* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// The range test is negated so that NaN, which fails every comparison, is refused too.
bool parse_fraction(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
  *out = v;
  return true;
}

// Commas are skipped, so "1,,2" and "12" both give {1, 2}; any character but 0-3 refuses the whole
// text, and commas alone are refused as empty.
bool parse_script(const char* text, std::vector<std::uint8_t>* out) {
  out->clear();
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',') continue;
    if (*p < '0' || *p > '3') return false;
    out->push_back(static_cast<std::uint8_t>(*p - '0'));
  }
  return !out->empty();
}

// The folder a file is to be written into exists and is writable.
bool folder_writable(const std::string& path) {
  // The folder is the text before the last slash: "out/a.png" gives "out", "/a.png" gives "/",
  // "a.png" gives ".".
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // Creating a file needs both write and search permission; a failing access leaves errno set for
  // main to print.
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

// Five lamp values, in the order of the edit boxes: R on, R off, L on, L off, offset.
bool parse_lamps(const char* text, std::array<std::uint16_t, 5>* out) {
  std::size_t n = 0;
  const char* p = text;
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    // Decimal only; a negative value is kept as its 16-bit two's complement, so -1 is stored as
    // 0xFFFF.
    const long v = std::strtol(p, &end, 10);
    // A sixth value is refused here, before it would be stored past the array.
    if (errno != 0 || end == p || v < -32768 || v > 65535 || n >= out->size()) return false;
    (*out)[n++] = static_cast<std::uint16_t>(v);
    if (*end == ',') ++end;
    else if (*end != '\0') return false;
    p = end;
  }
  // Fewer than five values are refused as well.
  return n == out->size();
}

bool parse_ip(const char* text, palvor::board::Ipv4* out) {
  in_addr a{};
  // inet_pton gives network byte order; ntohl turns it into the host-order number Ipv4 holds.
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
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
  // A refused value ends the program with status 2, as a missing value and an unknown switch also
  // do.
  auto bad = [](const std::string& opt, const char* value) {
    std::fprintf(stderr, "palvor-board: bad value for %s: %s\n", opt.c_str(), value);
    return 2;
  };
  bool any_adapter = false;
  std::string png_path = "palvor-board.png";
  bool png_given = false;
  bool render = true;
  unsigned long long firmware = 670;
  DataRequestSettings dreq;
  MaintenanceSettings maint;
  std::optional<std::array<std::uint16_t, 5>> lamps;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const Switch* sw = find_switch(a);
    // A value switch that is last on the line is refused here, so every argv[++i] below has an
    // argument to read.
    if (sw != nullptr && sw->value != nullptr && i + 1 >= argc) {
      std::fprintf(stderr, "palvor-board: %s needs a value (%s)\n", a.c_str(), sw->value);
      return 2;
    }
    unsigned long long n = 0;
    if (a == "--png") {
      png_path = argv[++i];
      png_given = true;
      // The empty path is refused only after it has been taken, so the argument is still consumed.
      if (png_path.empty()) return bad(a, argv[i]);
    } else if (a == "--no-render") {
      render = false;
    } else if (a == "--firmware") {
      // At most 0x3FFF, the 14 bits the firmware number carries.
      if (!parse_number(argv[++i], 0x3FFF, &firmware)) return bad(a, argv[i]);
    } else if (a == "--echo") {
      behaviour.echo = true;
    } else if (a == "--identity") {
      if (!parse_number(argv[++i], 0xFFFF, &n)) return bad(a, argv[i]);
      behaviour.identity = static_cast<std::uint16_t>(n);
    } else if (a == "--identity-length") {
      if (!parse_number(argv[++i], kMaxMessageBytes, &n)) return bad(a, argv[i]);
      behaviour.identity_reply_length = static_cast<std::uint32_t>(n);
    } else if (a == "--reply-gap-us") {
      if (!parse_number(argv[++i], 1000000, &n)) return bad(a, argv[i]);
      behaviour.reply_gap = std::chrono::microseconds(n);
    } else if (a == "--reply-burst") {
      if (!parse_number(argv[++i], 0xFFFFFFFFull, &n)) return bad(a, argv[i]);
      behaviour.reply_burst = static_cast<std::uint32_t>(n);
    } else if (a == "--reply-pause-us") {
      if (!parse_number(argv[++i], 10000000, &n)) return bad(a, argv[i]);
      behaviour.reply_burst_pause = std::chrono::microseconds(n);
    } else if (a == "--ack-script") {
      if (!parse_script(argv[++i], &script)) return bad(a, argv[i]);
    } else if (a == "--block-size") {
      if (!parse_number(argv[++i], 0xFFFFFFFFull, &n)) return bad(a, argv[i]);
      block_size = n;
    } else if (a == "--drop-in" || a == "--drop-out" || a == "--duplicate" || a == "--reorder" ||
               a == "--delay") {
      double f = 0;
      if (!parse_fraction(argv[++i], &f)) return bad(a, argv[i]);
      if (a == "--drop-in") plan.drop_in = f;
      if (a == "--drop-out") plan.drop_out = f;
      // The three two-way faults set one fraction for both directions; dropping has a switch per
      // direction.
      if (a == "--duplicate") plan.duplicate_in = plan.duplicate_out = f;
      if (a == "--reorder") plan.reorder_in = plan.reorder_out = f;
      if (a == "--delay") plan.delay_in = plan.delay_out = f;
    } else if (a == "--delay-ms") {
      if (!parse_number(argv[++i], 60000, &n)) return bad(a, argv[i]);
      plan.delay = std::chrono::milliseconds(n);
    } else if (a == "--seed") {
      if (!parse_number(argv[++i], ~0ull, &n)) return bad(a, argv[i]);
      plan.seed = n;
    } else if (a == "--dreq-silent") {
      dreq.silent = true;
    } else if (a == "--dreq-wrong-magic") {
      dreq.wrong_magic = true;
    } else if (a == "--dreq-other-sub-id") {
      dreq.other_sub_id = true;
    } else if (a == "--dreq-not-taken") {
      dreq.not_taken = true;
    } else if (a == "--dreq-state") {
      if (!parse_number(argv[++i], 0xFFFF, &n)) return bad(a, argv[i]);
      dreq.state = static_cast<std::uint16_t>(n);
    } else if (a == "--dreq-delay-ms") {
      if (!parse_number(argv[++i], 60000, &n)) return bad(a, argv[i]);
      dreq.reply_delay = std::chrono::milliseconds(n);
    } else if (a == "--ready-word") {
      if (!parse_number(argv[++i], 0xFFFFFFFFull, &n)) return bad(a, argv[i]);
      maint.ready_word = static_cast<std::uint32_t>(n);
    } else if (a == "--head-count") {
      if (!parse_number(argv[++i], 0xFFFF, &n)) return bad(a, argv[i]);
      maint.head_count = static_cast<std::uint16_t>(n);
    } else if (a == "--head-extra") {
      if (!parse_number(argv[++i], 500, &n)) return bad(a, argv[i]);
      // The value is a count: that many zero bytes follow the head count in the answer.
      maint.head_extra.assign(n, 0);
    } else if (a == "--lamp-values") {
      std::array<std::uint16_t, 5> v{};
      if (!parse_lamps(argv[++i], &v)) return bad(a, argv[i]);
      lamps = v;
    } else if (a == "--lamp-untagged") {
      maint.lamp_untagged = true;
    } else if (a == "--if") {
      config.ifname = argv[++i];
    } else if (a == "--ip") {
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
    } else if (a == "--any-adapter") {
      any_adapter = true;
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "palvor-board: unknown argument %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (config.ifname.empty()) {
    std::fprintf(stderr, "palvor-board: --if NAME is required\n");
    usage(stderr);
    return 2;
  }
  // Echo or a non-empty acknowledgement script puts the board on the bare protocol, which turns
  // rendering off whatever --png says.
  const bool bare = behaviour.echo || !script.empty();
  render = render && !bare;
  // Checked only when rendering will happen, and before the adapter check.
  if (render && !folder_writable(png_path)) {
    // A path asked for must be usable; the default one only earns a warning.
    std::fprintf(stderr, "palvor-board: cannot write the render to %s: %s\n", png_path.c_str(), std::strerror(errno));
    // Status 2 only for a path given on the line; with the default path the board starts anyway
    // and the write can fail at print end.
    if (png_given) return 2;
  }
  // Before any capture opens.
  if (!any_adapter) {
    // A reason back means the adapter is refused; status 3 keeps this apart from the usage errors'
    // 2.
    if (const auto why = adapter_refusal(config.ifname, probe_adapter(config.ifname))) {
      std::fprintf(stderr, "palvor-board: refusing %s: %s (--any-adapter overrides)\n", config.ifname.c_str(),
                   why->c_str());
      return 3;
    }
  }
  // Line buffering makes each line appear at once when stdout is a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // An empty mask and no flags; the handler only sets the flag, which the loop sees within one
  // poll.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  BoardController controller;
  SwathRenderer renderer;
  // The firmware number goes into the parameter block before the board starts; the cast keeps
  // every value, since the parser capped it at 0x3FFF.
  controller.with_params([&](ParaStore& p) { p.firmware_version = static_cast<std::uint16_t>(firmware); });
  // Without a renderer the controller still answers commands but draws nothing.
  if (render) controller.set_renderer(&renderer);
  controller.set_data_requests(dreq);
  controller.set_maintenance(maint);
  if (lamps) {
    // The values sit at lamp-block offsets 0x20 (L on), 0x22 (L off), 0x24 (R on), 0x26 (R off), 0x28 (offset).
    std::array<std::uint8_t, kLampBlockBytes> block{};
    // Position k is the k-th value as typed, stored low byte first: R on 300 (0x012C) puts 0x2C at
    // 0x24 and 0x01 at 0x25.
    const std::size_t at[5] = {0x24, 0x26, 0x20, 0x22, 0x28};
    for (std::size_t k = 0; k < 5; ++k) {
      block[at[k]] = static_cast<std::uint8_t>((*lamps)[k]);
      block[at[k] + 1] = static_cast<std::uint8_t>((*lamps)[k] >> 8);
    }
    controller.set_lamp_block(block);
  }
  Board board(config);
  board.switches().set(faults);
  // On the bare protocol the given behaviour is used as it is; otherwise controller_behaviour
  // builds one from the controller and it.
  board.set_behaviour(bare ? behaviour : controller_behaviour(controller, behaviour));
  board.set_ack_script(script);
  board.set_block_size(block_size);
  board.set_faults(plan);

  // Every printed time is in milliseconds since this point.
  const auto t0 = std::chrono::steady_clock::now();
  board.set_observer([t0](const LogEntry& e) {
    const double ms = std::chrono::duration<double, std::milli>(e.time - t0).count();
    // Bytes 6..11 of an Ethernet frame are its source MAC; a shorter frame shows "?".
    const std::string from =
        e.bytes.size() >= 12 ? palvor::platform::mac_to_text(get_mac(std::span<const std::uint8_t, 6>(e.bytes.data() + 6, 6)))
                             : std::string("?");
    std::string what(to_string(e.outcome.answer));
    // An answered frame shows the reply's header; an unanswered one shows the note, plus the error
    // for an invalid frame.
    if (e.outcome.answer != Answer::kNone) {
      what += " [" + session_header_text(e.reply) + "]";
    } else {
      what += std::string(" - ") + std::string(to_string(e.outcome.note));
      if (e.outcome.kind == FrameKind::kInvalid) what += std::string(": ") + std::string(to_string(e.outcome.error));
    }
    std::printf("board %10.3f ms  #%llu  %4zu bytes from %s  %-13s [%s]  -> %s\n", ms,
                static_cast<unsigned long long>(e.seq), e.length, from.c_str(),
                std::string(to_string(e.outcome.kind)).c_str(), session_header_text(e.bytes).c_str(), what.c_str());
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
  // A failed start exits with 1 before the listening line is printed.
  if (!board.start(&error)) {
    std::fprintf(stderr, "palvor-board: %s\n", error.c_str());
    return 1;
  }
  std::printf("board listening on %s, MAC %s, IPv4 %s\n", config.ifname.c_str(),
              palvor::platform::mac_to_text(board.mac()).c_str(),
              palvor::platform::ipv4_to_text(board.ip()).c_str());

  if (bare) std::printf("board answers with the bare protocol: no command table, no render\n");
  else if (render) std::printf("board renders each job to %s\n", png_path.c_str());

  // The render goes out at each print end (command 18) and, if the job did not
  // end, when the board stops.
  bool written = false;
  // Nothing is written while no swath has been drawn, and written then stays false; written is set
  // before the write, so a failed write is not tried again at stop.
  auto write_render = [&](const char* when) {
    const RenderStats st = renderer.stats();
    if (st.swaths == 0) return;
    written = true;
    std::string err;
    const auto job = renderer.job();
    if (!renderer.write_png(png_path, &err)) {
      std::printf("board render (%s): not written: %s\n", when, err.c_str());
      return;
    }
    std::printf("board render (%s) written to %s: %ux%u dpi, layout %d, mode %d, pass %u; %llu swaths, "
                "%llu pixels, %lld rows fed, %llu stray bits, %llu clipped, %llu refused\n",
                when, png_path.c_str(), job ? job->xdpi : 0, job ? job->ydpi : 0, job ? job->layout : 0,
                job ? job->mode : 0, job ? job->pass : 0, static_cast<unsigned long long>(st.swaths),
                static_cast<unsigned long long>(st.deposits), static_cast<long long>(st.fed_rows),
                static_cast<unsigned long long>(st.stray), static_cast<unsigned long long>(st.clipped),
                static_cast<unsigned long long>(st.refused));
  };
  bool was_ended = false;
  // Each log is fetched whole every poll and printed from the count already shown, so every entry
  // is printed once.
  std::size_t shown_requests = 0, shown_motion = 0, shown_options = 0, shown_streams = 0;
  auto since = [t0](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
  };
  // Each pass sleeps one poll period before reading the logs, then repeats until the flag is set.
  while (!g_quit.load()) {
    std::this_thread::sleep_for(kSignalPoll);
    const auto requests = controller.data_request_log();
    for (; shown_requests < requests.size(); ++shown_requests) {
      const DataRequestEntry& e = requests[shown_requests];
      if (e.error != DataRequestError::None)
        std::printf("board %10.3f ms  data request refused: %s\n", since(e.time), std::string(to_string(e.error)).c_str());
      else
        std::printf("board %10.3f ms  data request %u, %zu bytes: taken %u state %u%s\n", since(e.time), e.sub_id,
                    e.data.size(), e.taken, e.state, e.answered ? "" : " (not answered)");
    }
    const auto motion = controller.motion_log();
    for (; shown_motion < motion.size(); ++shown_motion) {
      const MotionLogEntry& e = motion[shown_motion];
      std::printf("board %10.3f ms  %s %s %s %s (%u)", since(e.time), to_string(e.source), to_string(e.event),
                  e.event == MotionEvent::Lamp ? "lamp" : to_string(e.axis), to_string(e.motion), e.code);
      if (e.event == MotionEvent::Lamp) std::printf(" selector 0x%04X value %u", e.lamp_selector, e.lamp_value);
      std::printf("\n");
    }
    const auto options = controller.option_log();
    for (; shown_options < options.size(); ++shown_options)
      std::printf("board %10.3f ms  option %u, %zu data bytes\n", since(options[shown_options].time),
                  options[shown_options].id, options[shown_options].data.size());
    const auto streams = controller.stream_log();
    for (; shown_streams < streams.size(); ++shown_streams)
      std::printf("board %10.3f ms  debug stream word %u\n", since(streams[shown_streams].time),
                  streams[shown_streams].word);
    // The logs above print even without a render; the job tracking below serves only the render.
    if (!render) continue;
    const bool ended = controller.job_ended();
    // Written on the edge from running to ended, once per job end, not on every poll while the job
    // stays ended.
    if (ended && !was_ended) write_render("print end");
    // The edge back from ended means a new job; clearing written lets the stop write its render if
    // that job never ends.
    if (!ended && was_ended) written = false;  // a new job
    was_ended = ended;
  }

  // The result of stop gives the exit status: 0 for a clean stop, 1 otherwise.
  const bool clean = board.stop();
  // Only when the current job's render was not already written at its end.
  if (render && !written) write_render("board stopped");
  const FrameLog& log = board.log();
  const MessageCounts mc = board.message_counts();
  const FaultCounts in = board.faults_in();
  const FaultCounts out = board.faults_out();
  // Shortens the casts that each %llu needs.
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
