// The lab itself and the platform's adapter code inside it: namespaces, links and
// addresses come up and go away again; frames sent with the packet sender or a
// capture handle on the host end arrive at a capture on the board end; source
// filters and the inbound-only direction hold; adapter lookups see the
// namespace they run in.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "platform/adapters.h"
#include "platform/capture.h"
#include "platform/send_queue.h"
#include "tests/wire/lab_fixture.h"

namespace palvor::lab {
namespace {

using namespace std::chrono_literals;
using platform::Capture;
using platform::CaptureParams;

constexpr std::uint16_t kTestEtherType = 0x88B5;  // local experimental
constexpr auto kArrival = 3s;   // generous: frames on a veth arrive in microseconds
constexpr auto kSilence = 300ms;  // how long we listen to show that nothing comes

bool namespace_exists(const std::string& ns) {
  struct stat st {};
  return ::stat(("/run/netns/" + ns).c_str(), &st) == 0;
}

// A test frame: addresses, our EtherType, a marker and a serial number, padded to len.
std::vector<std::uint8_t> test_frame(std::uint64_t dst, std::uint64_t src, std::uint32_t marker,
                                     std::uint32_t serial, std::size_t len = 60) {
  std::vector<std::uint8_t> f(len, 0);
  for (int i = 0; i < 6; ++i) {
    f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(dst >> (8 * i));
    f[static_cast<std::size_t>(6 + i)] = static_cast<std::uint8_t>(src >> (8 * i));
  }
  f[12] = kTestEtherType >> 8;
  f[13] = kTestEtherType & 0xFF;
  std::memcpy(&f[14], &marker, 4);
  std::memcpy(&f[18], &serial, 4);
  return f;
}

struct Seen {
  std::uint32_t serial;
  std::size_t len;
};

// Collects our frames (EtherType and marker) from cap until want have come or
// the time is up; other traffic is skipped.
std::vector<Seen> collect(Capture& cap, std::uint32_t marker, std::size_t want,
                          std::chrono::milliseconds limit) {
  std::vector<Seen> seen;
  std::uint8_t buf[platform::kSnapLen];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (seen.size() < want && std::chrono::steady_clock::now() < deadline) {
    const int n = cap.next(buf, sizeof buf);
    if (n < 0) ADD_FAILURE() << "capture error";
    if (n < 22 || buf[12] != (kTestEtherType >> 8) || buf[13] != (kTestEtherType & 0xFF)) continue;
    std::uint32_t m, s;
    std::memcpy(&m, &buf[14], 4);
    std::memcpy(&s, &buf[18], 4);
    if (m == marker) seen.push_back({s, static_cast<std::size_t>(n)});
  }
  return seen;
}

std::unique_ptr<Capture> open_in(const std::string& ns, CaptureParams p) {
  std::string error;
  auto cap = run_in(ns, [&] { return platform::open_capture(p, &error); });
  EXPECT_NE(cap, nullptr) << error;
  return cap;
}

CaptureParams params_for(const std::string& device) {
  CaptureParams p;
  p.device = device;
  return p;
}

class LabWire : public LabTest {};

TEST_F(LabWire, NamespacesLinksAndAddressesComeUp) {
  const Lab& l = lab();
  ASSERT_EQ(l.boards(), 1);
  ASSERT_EQ(l.links(), 1);
  EXPECT_EQ(l.host_ns().rfind(std::string(kNamePrefix) + std::to_string(::getpid()) + "-", 0), 0u);
  for (const std::string& ns : l.namespaces()) EXPECT_TRUE(namespace_exists(ns)) << ns;
  EXPECT_EQ(l.host_ipv4(), 0xC0A801BCu);
  EXPECT_EQ(l.board_ipv4(), 0xC0A80119u);
  EXPECT_NE(l.host_mac(), 0u);
  EXPECT_NE(l.board_mac(), 0u);
  EXPECT_NE(l.host_mac(), l.board_mac());

  // The adapter functions answer for the namespace of the calling thread.
  lab().in_host([&] {
    const auto a = platform::find_adapter(l.host_if());
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->up);
    EXPECT_TRUE(a->ethernet);
    EXPECT_FALSE(a->loopback);
    EXPECT_EQ(a->mac, l.host_mac());
    EXPECT_EQ(a->ipv4, std::vector<std::uint32_t>{0xC0A801BCu});
    EXPECT_EQ(platform::mac_for_ipv4(0xC0A801BCu), l.host_mac());
    EXPECT_FALSE(platform::mac_for_ipv4(0xC0A80119u).has_value());  // the board's, not here
    EXPECT_FALSE(platform::find_adapter(l.board_if()).has_value());
    EXPECT_EQ(platform::link_speed_mbps(l.host_if()), 10000u);  // what veth reports
    EXPECT_EQ(platform::link_speed_mbps("no-such-if"), 0u);
    EXPECT_EQ(platform::list_capture_devices(), std::vector<std::string>{l.host_if()});
    // IPv6 is off, so the link carries only what a test sends.
    std::ifstream v6("/proc/sys/net/ipv6/conf/" + l.host_if() + "/disable_ipv6");
    int off = 1;
    if (v6 >> off) {
      EXPECT_EQ(off, 1);
    }
  });
  lab().in_board(0, [&] {
    EXPECT_EQ(platform::mac_for_ipv4(0xC0A80119u), l.board_mac());
    EXPECT_EQ(platform::list_capture_devices(), std::vector<std::string>{l.board_if()});
  });
}

TEST_F(LabWire, FramesFromTheHostArriveAtTheBoardAndFiltersHold) {
  const Lab& l = lab();
  auto board_all = open_in(l.board_ns(), params_for(l.board_if()));
  CaptureParams from_host = params_for(l.board_if());
  from_host.filter = platform::ether_src_filter(l.host_mac());
  auto board_from_host = open_in(l.board_ns(), from_host);
  CaptureParams from_other = params_for(l.board_if());
  from_other.filter = platform::ether_src_filter(l.board_mac());  // some other source
  auto board_from_other = open_in(l.board_ns(), from_other);
  auto host_inbound = open_in(l.host_ns(), params_for(l.host_if()));
  CaptureParams both = params_for(l.host_if());
  both.inbound_only = false;
  auto host_both = open_in(l.host_ns(), both);
  ASSERT_TRUE(board_all && board_from_host && board_from_other && host_inbound && host_both);

  std::string error;
  auto sender = lab().in_host([&] { return platform::open_packet_sender(l.host_if(), &error); });
  ASSERT_NE(sender, nullptr) << error;
  const auto frame = test_frame(l.board_mac(), l.host_mac(), 0xC0FFEE01u, 1, 100);
  ASSERT_TRUE(sender->send(frame.data(), frame.size()));

  const auto got = collect(*board_all, 0xC0FFEE01u, 1, kArrival);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].len, 100u);
  EXPECT_EQ(collect(*board_from_host, 0xC0FFEE01u, 1, kArrival).size(), 1u);
  EXPECT_EQ(collect(*host_both, 0xC0FFEE01u, 1, kArrival).size(), 1u);  // our own, outbound
  EXPECT_TRUE(collect(*board_from_other, 0xC0FFEE01u, 1, kSilence).empty());
  EXPECT_TRUE(collect(*host_inbound, 0xC0FFEE01u, 1, kSilence).empty());

  // A capture handle sends single frames too, and reads what comes back to it.
  CaptureParams sending = params_for(l.host_if());
  sending.for_sending = true;
  auto host_sender = open_in(l.host_ns(), sending);
  ASSERT_NE(host_sender, nullptr);
  const auto injected = test_frame(l.board_mac(), l.host_mac(), 0xC0FFEE02u, 2);
  ASSERT_TRUE(host_sender->inject(injected.data(), injected.size()));
  EXPECT_EQ(collect(*board_all, 0xC0FFEE02u, 1, kArrival).size(), 1u);
  auto board_sender = open_in(l.board_ns(), params_for(l.board_if()));
  const auto reply = test_frame(l.host_mac(), l.board_mac(), 0xC0FFEE03u, 3);
  ASSERT_TRUE(board_sender->inject(reply.data(), reply.size()));
  EXPECT_EQ(collect(*host_inbound, 0xC0FFEE03u, 1, kArrival).size(), 1u);
  EXPECT_TRUE(collect(*board_sender, 0xC0FFEE03u, 1, kSilence).empty());  // inbound only
}

TEST_F(LabWire, QueueTransmissionSendsEveryFrameInOrder) {
  const Lab& l = lab();
  CaptureParams p = params_for(l.board_if());
  p.filter = platform::ether_src_filter(l.host_mac());
  auto board = open_in(l.board_ns(), p);
  ASSERT_NE(board, nullptr);
  std::string error;
  auto sender = lab().in_host([&] { return platform::open_packet_sender(l.host_if(), &error); });
  ASSERT_NE(sender, nullptr) << error;

  // More frames than one sendmmsg batch, of varying lengths up to a full frame;
  // fewer than the capture's ring holds, so that none is lost on the reading side.
  constexpr std::uint32_t kFrames = 1200;
  platform::SendQueue q(kFrames * (platform::kSnapLen + platform::SendQueue::kFrameHeader));
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const std::size_t len = i % 100 == 0 ? platform::kSnapLen : 60 + i % 64;
    const auto f = test_frame(l.board_mac(), l.host_mac(), 0xC0FFEE10u, i, len);
    ASSERT_TRUE(q.queue(f.data(), f.size()));
    total += len;
  }
  // The board reads while the host transmits, as the board does in a print.
  auto reading = std::async(std::launch::async,
                            [&] { return collect(*board, 0xC0FFEE10u, kFrames, 10s); });
  EXPECT_EQ(sender->transmit(q), total);
  const auto got = reading.get();
  ASSERT_EQ(got.size(), kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(got[i].serial, i);
    ASSERT_EQ(got[i].len, i % 100 == 0 ? std::size_t(platform::kSnapLen) : 60 + i % 64);
  }

  platform::SendQueue empty(1024);
  EXPECT_EQ(sender->transmit(empty), 0u);
  // A frame the adapter cannot carry ends the transmission: the count falls short.
  platform::SendQueue oversize(8192);
  const auto ok = test_frame(l.board_mac(), l.host_mac(), 0xC0FFEE11u, 0);
  const auto big = test_frame(l.board_mac(), l.host_mac(), 0xC0FFEE11u, 1, 3000);
  ASSERT_TRUE(oversize.queue(ok.data(), ok.size()));
  ASSERT_TRUE(oversize.queue(big.data(), big.size()));
  ASSERT_TRUE(oversize.queue(ok.data(), ok.size()));
  EXPECT_EQ(sender->transmit(oversize), ok.size());
}

TEST_F(LabWire, OpenFailuresAreReported) {
  const Lab& l = lab();
  std::string error;
  CaptureParams bad_filter = params_for(l.board_if());
  bad_filter.filter = "ether src not-a-mac(";
  EXPECT_EQ(run_in(l.board_ns(), [&] { return platform::open_capture(bad_filter, &error); }),
            nullptr);
  EXPECT_NE(error.find("filter"), std::string::npos) << error;
  EXPECT_EQ(run_in(l.board_ns(),
                   [&] { return platform::open_capture(params_for("no-such-if"), &error); }),
            nullptr);
  EXPECT_NE(error.find("no-such-if"), std::string::npos) << error;
  EXPECT_EQ(run_in(l.board_ns(), [&] { return platform::open_packet_sender("no-such-if", &error); }),
            nullptr);
  EXPECT_NE(error.find("no-such-if"), std::string::npos) << error;
}

TEST(LabLifecycle, SeveralBoardsTwoLinksAndNothingLeftBehind) {
  PALVOR_REQUIRE_LAB();
  std::vector<std::string> names;
  {
    Lab l(2);
    const int extra = l.add_link(0);
    names = l.namespaces();
    ASSERT_EQ(names.size(), 3u);
    ASSERT_EQ(l.links(), 3);
    EXPECT_EQ(l.links_of_board(0), (std::vector<int>{0, extra}));
    EXPECT_EQ(l.board_ipv4(1), 0xC0A8011Au);  // 192.168.1.26
    EXPECT_EQ(l.link(extra).board_ipv4, 0xC0A80119u);
    EXPECT_EQ(l.link(extra).host_ipv4, 0xC0A801BCu);
    // Board 0 has two interfaces, reached from two host interfaces.
    const auto board0 = l.in_board(0, [] { return platform::list_capture_devices(); });
    EXPECT_EQ(std::set<std::string>(board0.begin(), board0.end()),
              (std::set<std::string>{l.link(0).board_if, l.link(extra).board_if}));
    const auto host = l.in_host([] { return platform::list_capture_devices(); });
    EXPECT_EQ(host.size(), 3u);

    // A frame on the extra link reaches board 0, and only board 0.
    auto b0 = open_in(l.board_ns(0), params_for(l.link(extra).board_if));
    auto b1 = open_in(l.board_ns(1), params_for(l.board_if(1)));
    ASSERT_TRUE(b0 && b1);
    auto sender = l.in_host([&] { return platform::open_packet_sender(l.link(extra).host_if); });
    ASSERT_NE(sender, nullptr);
    const auto f = test_frame(l.link(extra).board_mac, l.link(extra).host_mac, 0xC0FFEE20u, 0);
    ASSERT_TRUE(sender->send(f.data(), f.size()));
    EXPECT_EQ(collect(*b0, 0xC0FFEE20u, 1, kArrival).size(), 1u);
    EXPECT_TRUE(collect(*b1, 0xC0FFEE20u, 1, kSilence).empty());
    for (const auto& ns : names) EXPECT_TRUE(namespace_exists(ns)) << ns;
  }
  for (const auto& ns : names) EXPECT_FALSE(namespace_exists(ns)) << ns;
}

TEST(LabLifecycle, RunInAndEnterNamespace) {
  PALVOR_REQUIRE_LAB();
  Lab l(0);
  // The calling thread goes in and comes back out.
  const auto own = [] { return platform::find_adapter("pv-host0").has_value(); };
  EXPECT_FALSE(l.in_host(own));
  l.add_board();
  EXPECT_TRUE(l.in_host(own));
  {
    EnterNamespace in(l.host_ns());
    EXPECT_TRUE(own());
    // Threads started inside stay inside.
    std::thread t([&] { EXPECT_TRUE(own()); });
    t.join();
  }
  EXPECT_FALSE(own());
  EXPECT_THROW(l.in_host([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
  EXPECT_THROW(EnterNamespace("palvor-no-such-namespace"), LabError);
  EXPECT_THROW(run_in("palvor-no-such-namespace", [] {}), LabError);
}

// tools/lab.sh of the source tree (an absolute path: __FILE__ can be relative
// to the compiler's folder, which is not the test's).
std::string lab_script() { return std::string(PALVOR_SOURCE_DIR) + "/tools/lab.sh"; }

std::map<std::string, std::string> parse_vars(const std::string& text) {
  std::map<std::string, std::string> vars;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

TEST(LabScript, UpDownAndCleanupStale) {
  PALVOR_REQUIRE_LAB();
  const std::string script = lab_script();
  Lab live(1);  // a lab of a running process: cleanup-stale must leave it alone

  const RunResult up = run_program({"/bin/bash", script, "up", "--boards", "2", "--owner",
                                    std::to_string(::getpid())});
  ASSERT_EQ(up.status, 0) << up.output;
  auto v = parse_vars(up.output);
  const std::string lab_name = v["PALVOR_LAB"];
  EXPECT_EQ(v["PALVOR_HOST_NS"], lab_name + "-host");
  EXPECT_EQ(v["PALVOR_BOARD1_NS"], lab_name + "-b1");
  EXPECT_NE(lab_name, live.name());
  EXPECT_EQ(v["PALVOR_HOST_IP"], "192.168.1.188");
  EXPECT_EQ(v["PALVOR_BOARD_IP"], "192.168.1.25");
  EXPECT_EQ(v["PALVOR_BOARD1_IP"], "192.168.1.26");
  ASSERT_TRUE(namespace_exists(v["PALVOR_HOST_NS"]));
  const auto host = run_in(v["PALVOR_HOST_NS"], [&] { return platform::find_adapter(v["PALVOR_HOST_IF"]); });
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(platform::mac_from_text(v["PALVOR_HOST_MAC"]), host->mac);
  EXPECT_EQ(host->ipv4, std::vector<std::uint32_t>{kHostIpv4});

  // A lab whose owner has gone is stale; ours and the live one are not.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const RunResult stale = run_program({"/bin/bash", script, "up", "--owner", std::to_string(gone)});
  ASSERT_EQ(stale.status, 0) << stale.output;
  const auto sv = parse_vars(stale.output);
  ASSERT_TRUE(namespace_exists(sv.at("PALVOR_HOST_NS")));
  const RunResult clean = run_program({"/bin/bash", script, "cleanup-stale"});
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_FALSE(namespace_exists(sv.at("PALVOR_HOST_NS")));
  EXPECT_FALSE(namespace_exists(sv.at("PALVOR_BOARD_NS")));
  EXPECT_TRUE(namespace_exists(v["PALVOR_HOST_NS"]));
  for (const auto& ns : live.namespaces()) EXPECT_TRUE(namespace_exists(ns)) << ns;

  // down takes only the exact names of labs that 'up' made: not a prefix, not a lab
  // of the C++ fixture, not a namespace of a lab, not a name never made; and a
  // list with one such name in it deletes nothing.
  const std::string pid_prefix = std::string(kNamePrefix) + std::to_string(::getpid());
  const std::vector<std::vector<std::string>> refused = {
      {"palvor-"}, {pid_prefix}, {live.name()}, {v["PALVOR_HOST_NS"]}, {"other"}, {lab_name, "palvor-"}};
  for (const auto& names : refused) {
    std::vector<std::string> argv = {"/bin/bash", script, "down"};
    argv.insert(argv.end(), names.begin(), names.end());
    const RunResult r = run_program(argv);
    EXPECT_NE(r.status, 0) << names.back();
    EXPECT_NE(r.output.find("is not a lab made by"), std::string::npos) << r.output;
  }
  EXPECT_TRUE(namespace_exists(v["PALVOR_HOST_NS"]));
  EXPECT_TRUE(namespace_exists(v["PALVOR_BOARD1_NS"]));
  for (const auto& ns : live.namespaces()) EXPECT_TRUE(namespace_exists(ns)) << ns;

  const RunResult down = run_program({"/bin/bash", script, "down", lab_name});
  EXPECT_EQ(down.status, 0) << down.output;
  for (const char* key : {"PALVOR_HOST_NS", "PALVOR_BOARD0_NS", "PALVOR_BOARD1_NS"})
    EXPECT_FALSE(namespace_exists(v[key])) << key;
  for (const auto& ns : live.namespaces()) EXPECT_TRUE(namespace_exists(ns)) << ns;
  // Once down, the name is no lab any more.
  EXPECT_NE(run_program({"/bin/bash", script, "down", lab_name}).status, 0);
  EXPECT_NE(run_program({"/bin/bash", script, "exec", "other", "true"}).status, 0);
}

}  // namespace
}  // namespace palvor::lab
