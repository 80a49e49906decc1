// Building and removing a lab. Every step is one ip(8) command whose status is
// checked; a failing step throws LabError with the command and what it printed,
// after the namespaces made so far have been deleted again.
//
// Inside each namespace the loopback is brought up and IPv6 is switched off, so
// that the links carry only what a test sends (no neighbour discovery chatter).
// A link is ready when both ends report IFF_RUNNING: by then the kernel has
// attached their queues and the first frame is not lost.
#include "tools/lab/lab.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "platform/adapters.h"

namespace palvor::lab {
namespace {

std::atomic<int> g_lab_counter{0};

std::string join(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Runs ip with the arguments; throws with the command and its output on failure.
void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run_program(argv);
  if (r.status != 0) {
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    throw LabError("lab: '" + join(argv) + "' failed (status " + std::to_string(r.status) +
                   "): " + out);
  }
}

std::string cidr(std::uint32_t addr) {
  return platform::ipv4_to_text(addr) + "/" + std::to_string(kPrefixLength);
}

// Called on a thread inside the namespace: /proc/sys/net shows the caller's namespace.
void disable_ipv6() {
  for (const char* path : {"/proc/sys/net/ipv6/conf/all/disable_ipv6",
                           "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
    std::ofstream out(path);
    if (out) out << "1\n";  // a kernel without IPv6 has nothing to switch off
  }
}

bool interface_running(const std::string& ifname) {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  bool running = false;
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next)
    if (a->ifa_name != nullptr && ifname == a->ifa_name && (a->ifa_flags & IFF_RUNNING) != 0)
      running = true;
  ::freeifaddrs(all);
  return running;
}

std::uint64_t mac_of(const std::string& ifname) {
  const auto a = platform::find_adapter(ifname);
  if (!a || a->mac == 0) throw LabError("lab: no hardware address on " + ifname);
  return a->mac;
}

}  // namespace

Lab::Lab(int boards) {
  if (boards < 0 || boards > kMaxBoards)
    throw LabError("lab: board count " + std::to_string(boards) + " out of range");
  if (ip_program().empty()) throw LabError("lab: ip (iproute2) is not installed");
  try {
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0;; ++attempt) {
      name_ = kNamePrefix + pid + "-" + std::to_string(g_lab_counter.fetch_add(1));
      host_ns_ = name_ + "-host";
      // A namespace of that name may be left over from an earlier process with our pid.
      if (::access(("/run/netns/" + host_ns_).c_str(), F_OK) != 0) break;
      if (attempt > 1000) throw LabError("lab: no free namespace name for pid " + pid);
    }
    make_namespace(host_ns_);
    for (int b = 0; b < boards; ++b) add_board();
  } catch (...) {
    teardown();
    throw;
  }
}

Lab::~Lab() { teardown(); }

void Lab::make_namespace(const std::string& ns) {
  ip({"netns", "add", ns});
  made_.push_back(ns);
  ip({"-n", ns, "link", "set", "lo", "up"});
  run_in(ns, disable_ipv6);
}

int Lab::add_board(const LinkOptions& options) {
  if (boards() >= kMaxBoards) throw LabError("lab: too many boards");
  const int board = boards();
  const std::string ns = name_ + "-b" + std::to_string(board);
  make_namespace(ns);
  board_ns_.push_back(ns);
  add_link(board, options);
  return board;
}

int Lab::add_link(int board, const LinkOptions& options) {
  const std::string& bns = board_ns(board);
  const int index = links();
  LabLink l;
  l.board = board;
  l.host_if = "pv-host" + std::to_string(index);
  l.board_if = "pv-board" + std::to_string(index);
  l.host_ipv4 = options.host_ipv4;
  l.board_ipv4 = options.board_ipv4 != 0 ? options.board_ipv4
                                          : kBoardIpv4 + static_cast<std::uint32_t>(board);
  // Created from inside the host namespace, the peer placed straight into the board's.
  ip({"-n", host_ns_, "link", "add", l.host_if, "type", "veth", "peer", "name", l.board_if,
      "netns", bns});
  ip({"-n", host_ns_, "addr", "add", cidr(l.host_ipv4), "dev", l.host_if});
  ip({"-n", bns, "addr", "add", cidr(l.board_ipv4), "dev", l.board_if});
  ip({"-n", host_ns_, "link", "set", l.host_if, "up"});
  ip({"-n", bns, "link", "set", l.board_if, "up"});
  wait_running(host_ns_, l.host_if);
  wait_running(bns, l.board_if);
  l.host_mac = run_in(host_ns_, [&] { return mac_of(l.host_if); });
  l.board_mac = run_in(bns, [&] { return mac_of(l.board_if); });
  links_.push_back(l);
  return index;
}

void Lab::wait_running(const std::string& ns, const std::string& ifname) {
  const bool ok = run_in(ns, [&] {
    const auto deadline = std::chrono::steady_clock::now() + kLinkUpLimit;
    while (!interface_running(ifname)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  });
  if (!ok)
    throw LabError("lab: " + ifname + " in " + ns + " did not come up within " +
                   std::to_string(kLinkUpLimit.count()) + " ms");
}

const std::string& Lab::board_ns(int board) const {
  if (board < 0 || board >= boards()) throw LabError("lab: no board " + std::to_string(board));
  return board_ns_[static_cast<std::size_t>(board)];
}

const LabLink& Lab::link(int index) const {
  if (index < 0 || index >= links()) throw LabError("lab: no link " + std::to_string(index));
  return links_[static_cast<std::size_t>(index)];
}

std::vector<int> Lab::links_of_board(int board) const {
  std::vector<int> out;
  for (int i = 0; i < links(); ++i)
    if (links_[static_cast<std::size_t>(i)].board == board) out.push_back(i);
  return out;
}

const LabLink& Lab::first_link(int board) const {
  (void)board_ns(board);
  for (const LabLink& l : links_)
    if (l.board == board) return l;
  throw LabError("lab: board " + std::to_string(board) + " has no link");
}

std::vector<std::string> Lab::namespaces() const { return made_; }

void Lab::teardown() noexcept {
  // Board namespaces first: deleting one removes its veth ends and with them the
  // host ends of its links.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    try {
      ip({"netns", "delete", *it});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  made_.clear();
}

}  // namespace palvor::lab
