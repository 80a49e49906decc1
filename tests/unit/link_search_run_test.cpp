// The whole search over fake adapters: a fake device lister and one FakeNet per
// device, so that nothing lists or opens a real adapter. On each net a FakePeer
// plays a board, another PC or our own echo: it answers probes (as a printer or
// with a plain ARP frame) and, when asked, the session handshakes and the
// identity command, using the board's own codec so the two sides check each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "board/board_discovery.h"
#include "board/board_frames.h"
#include "link/printer_search.h"
#include "link/printer_search_frames.h"
#include "tests/unit/fake_adapter.h"

namespace palvor::link {
namespace {

using test::FakeNet;
using test::Frame;

constexpr std::uint32_t kHostIp = 0xC0A801BC;  // 192.168.1.188

// Returns a copy of whatever the test put in devices on every call, so the list can be set before
// the search starts.
class FakeLister final : public SearchDeviceLister {
public:
  std::vector<SearchDevice> devices;
  std::vector<SearchDevice> ListDevices() override { return devices; }
};

// Installs the lister and per-device fake openers (and a private lock folder).
class FakeSearchScope {
public:
  // Both openers look the device name up in nets_ when the search opens an adapter. An unknown
  // name yields null, and the capture opener also sets an error text. The lambdas capture this, so
  // the scope must stay where it is and outlive the search.
  explicit FakeSearchScope(FakeLister& lister) {
    SetSearchDeviceLister(&lister);
    platform::set_capture_opener([this](const platform::CaptureParams& p, std::string* error)
                                     -> std::unique_ptr<platform::Capture> {
      FakeNet* net = Net(p.device);
      if (net == nullptr) {
        if (error) *error = "fake: no such device";
        return nullptr;
      }
      return std::make_unique<test::FakeCapture>(*net, p);
    });
    platform::set_packet_sender_opener(
        [this](const std::string& device, std::string*) -> std::unique_ptr<platform::PacketSender> {
          FakeNet* net = Net(device);
          return net ? std::make_unique<test::FakePacketSender>(*net) : nullptr;
        });
  }
  // Resets the lister and both openers, so a later test does not reach nets that no longer exist.
  ~FakeSearchScope() {
    SetSearchDeviceLister(nullptr);
    platform::set_capture_opener({});
    platform::set_packet_sender_opener({});
  }
  // Nets may be added after construction because lookups happen only when an adapter is opened.
  // The mutex guards against openers running on search threads.
  void Add(const std::string& device, FakeNet& net) {
    std::lock_guard<std::mutex> g(m_);
    nets_[device] = &net;
  }

private:
  FakeNet* Net(const std::string& device) {
    std::lock_guard<std::mutex> g(m_);
    auto it = nets_.find(device);
    return it == nets_.end() ? nullptr : it->second;
  }
  std::mutex m_;
  std::map<std::string, FakeNet*> nets_;
  test::ScopedLockDir lock_dir_;
};

// Recognises our own probes by the ARP EtherType and the first two marks at 42..43. Board answers
// carry different marks, so they do not match.
bool IsProbe(const Frame& f) {
  return f.size() >= 60 && f[12] == 0x08 && f[13] == 0x06 && f[42] == 0xCD && f[43] == 0x9A;
}

// Reads the ARP sender IPv4 from 28..31, most significant octet first.
std::uint32_t ArpSenderIp(const Frame& f) {
  return std::uint32_t{f[28]} << 24 | std::uint32_t{f[29]} << 16 | std::uint32_t{f[30]} << 8 | f[31];
}

// Something on the far side of one fake adapter.
struct FakePeer {
  // Ignore drops probes, AnswerAsPrinter sends a marked answer, and AnswerPlain sends an ordinary
  // ARP reply that makes the search try a session.
  enum class Probes { Ignore, AnswerAsPrinter, AnswerPlain };

  FakeNet net;
  board::Mac mac = 0;
  board::Ipv4 ip = 0;
  Probes probes = Probes::AnswerAsPrinter;
  std::uint8_t status = 1;
  // Probe copies are counted one by one, so each pair takes two numbers. The peer answers copy k
  // only if answer_from_probe <= k < answer_below_probe. For example, answer_below_probe = 2
  // answers only the first pair.
  int answer_from_probe = 0;   // answer probe copies from this one on (0: the first)
  int answer_below_probe = 1 << 30;  // and before this one
  bool handshakes = false;    // answers open and close requests
  bool identity = false;      // answers the identity command

  // The counters are atomic because OnFrame runs on whatever thread injects the frame. opens is
  // guarded by m instead.
  std::atomic<int> probes_seen{0};
  std::atomic<int> open_requests{0};
  std::atomic<int> identity_commands{0};
  std::vector<board::FrameView> opens;  // headers of open requests (payload not kept)
  std::mutex m;

  // These counters are shared by every peer, so together they measure how many sessions are open
  // at once across all adapters.
  static std::atomic<int> open_sessions;
  static std::atomic<int> max_open_sessions;

  // This replaces any earlier injection handler on the net. A test that needs a different reaction
  // installs its own handler instead of calling this.
  void Install() {
    net.OnInject([this](const Frame& f) { OnFrame(f); });
  }

  // Probes are counted even when ignored, so the answer window lines up with the copies actually
  // sent. Each probe is checked with the board's own codec before an answer is built.
  void OnFrame(const Frame& f) {
    if (IsProbe(f)) {
      const int k = probes_seen++;
      if (probes == Probes::Ignore || k < answer_from_probe || k >= answer_below_probe) return;
      board::Probe p;
      if (board::check_probe(f, &p) != board::ProbeVerdict::kValid) return;
      board::DiscoveryIdentity id;
      id.status = status;
      Frame out(60);
      board::build_probe_answer(out, p, mac, ip, id, probes == Probes::AnswerPlain);
      net.Deliver(out);
      return;
    }
    // Every other frame must parse as a board frame addressed to this peer's MAC. Anything else is
    // dropped.
    board::FrameView v;
    if (board::parse_frame(f, &v) != board::ParseError::kNone || v.dst_mac != mac) return;
    // The reply address swaps the two ends, so answers go back to whoever sent the request.
    const board::FrameAddress back{v.src_mac, mac, ip, v.src_ip};
    const auto& s = v.session;
    if (s.frame_type == board::kTypeControl && s.control_flags() == board::kFlagOpenRequest) {
      // Open requests are counted and their headers kept even when handshakes is off. This lets a
      // test see that a session was attempted, and with which addresses.
      ++open_requests;
      {
        std::lock_guard<std::mutex> g(m);
        opens.push_back(v);
      }
      if (!handshakes) return;
      // The weak compare-exchange reloads seen on failure, so the loop raises the maximum to now
      // unless another thread already recorded a higher value.
      const int now = ++open_sessions;
      int seen = max_open_sessions.load();
      while (now > seen && !max_open_sessions.compare_exchange_weak(seen, now)) {
      }
      // The open reply echoes the request's host port and assigns printer port 9.
      Frame out(60);
      board::build_control_frame(out, back,
                                 board::SessionHeader::control(board::kTypeReply, s.host_port, 0, 9,
                                                               board::kFlagOpenReply));
      net.Deliver(out);
    } else if (s.frame_type == board::kTypeControl && s.control_flags() == board::kFlagCloseRequest) {
      // Only decrements when handshakes is on, matching the increment made for the open.
      if (!handshakes) return;
      --open_sessions;
      Frame out(60);
      board::build_control_frame(out, back,
                                 board::SessionHeader::control(board::kTypeReply, s.host_port,
                                                               board::kCloseTag, 9,
                                                               board::kFlagCloseReply));
      net.Deliver(out);
    } else if (s.frame_type == board::kTypeCommand &&
               board::check_identity_command(v.payload) == board::IdentityVerdict::kValid) {
      // The command is counted before checking identity, so a test can tell it was sent even when
      // it goes unanswered.
      ++identity_commands;
      if (!identity) return;
      board::DiscoveryIdentity id;
      id.status = status;
      id.quad = {7, 6, 5, 4};
      // The frame is sized for headers plus the answer, and the length field covers 28 bytes plus
      // the answer. The quad 7, 6, 5, 4 later shows up in BoardQuad.
      Frame out(board::kHeadersLen + board::kIdentityAnswerLen);
      board::build_frame_headers(out, back, board::SessionHeader{board::kTypeMessage, s.host_port, 1, 9, 0, 1, 1},
                                 static_cast<std::uint16_t>(28 + board::kIdentityAnswerLen));
      board::build_identity_answer(std::span<std::uint8_t>(out).subspan(board::kHeadersLen), id);
      net.Deliver(out);
    }
  }
};
std::atomic<int> FakePeer::open_sessions{0};
std::atomic<int> FakePeer::max_open_sessions{0};

SearchDevice Device(const std::string& name, std::uint64_t mac, std::vector<std::uint32_t> ipv4) {
  SearchDevice d;
  d.name = name;
  d.mac = mac;
  d.ipv4 = std::move(ipv4);
  return d;
}

// With no adapters the search returns an empty map, and the exported call returns null rather than
// an empty list.
TEST(SearchRun, WithoutDevicesFindsNothing) {
  FakeLister lister;
  FakeSearchScope scope(lister);
  EXPECT_TRUE(RunPrinterSearch(71, 50).empty());
  EXPECT_EQ(PSocketSearchPrinterList(71, 50), nullptr);
}

// With a 300 ms timeout and a resend every third of it, the search sends a first pair and at least
// one resent pair. The upper bound of 10 frames leaves slack for timing. Copies alternate: even
// indexes carry the adapter's address, odd ones the fallback.
TEST(SearchRun, ProbesBothCopiesEveryThirdOfTheTimeOut) {
  FakeLister lister;
  lister.devices = {Device("fake0", 0x554433221102, {0x0A000005}), Device("fake1", 0, {})};
  FakeSearchScope scope(lister);
  FakePeer a, b;
  a.probes = b.probes = FakePeer::Probes::Ignore;
  scope.Add("fake0", a.net);
  scope.Add("fake1", b.net);
  a.Install();
  b.Install();
  EXPECT_TRUE(RunPrinterSearch(71, 300).empty());

  const std::vector<Frame> sent = a.net.Injected();
  ASSERT_GE(sent.size(), 4u) << "the first pair and at least one resend";
  EXPECT_LE(sent.size(), 10u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(IsProbe(sent[i]));
    EXPECT_EQ(ArpSenderIp(sent[i]), i % 2 == 0 ? 0x0A000005u : kFallbackHostIpv4) << i;
    // Every copy carries the adapter's MAC, written low byte first from 0x554433221102.
    EXPECT_EQ(Frame(sent[i].begin() + 6, sent[i].begin() + 12),
              (Frame{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
  }
  // The adapter without address or MAC: the fallback in both fields, a made-up
  // locally administered unicast MAC.
  const std::vector<Frame> other = b.net.Injected();
  ASSERT_GE(other.size(), 2u);
  EXPECT_EQ(ArpSenderIp(other[0]), kFallbackHostIpv4);
  EXPECT_EQ(Frame(other[0].begin() + 38, other[0].begin() + 42), (Frame{0xC0, 0xA8, 0x01, 0xBC}));
  // The low two bits 10 in the first octet mark the made-up MAC as unicast and locally
  // administered.
  EXPECT_EQ(other[0][6] & 0x03, 0x02);
}

// The same printer MAC answers on two adapters. Peer a answers only copies 0 and 1; peer b answers
// only from copy 2 on. So b's status 2 arrives later and must be the one kept, along with fake1
// and its host MAC.
TEST(SearchRun, OnePrinterOnTwoAdaptersGivesOneRecordFromTheLaterAnswer) {
  FakeLister lister;
  lister.devices = {Device("fake0", 0x0000000000A2, {kHostIp}),
                    Device("fake1", 0x0000000000B2, {kHostIp})};
  FakeSearchScope scope(lister);
  FakePeer a, b;
  a.mac = b.mac = 0x0F0E0D0C0B0A;
  a.ip = b.ip = 0xC0A80119;
  a.status = 1;
  b.status = 2;
  a.answer_below_probe = 2;  // only the first pair of probes
  b.answer_from_probe = 2;   // only the resent probes: this answer comes later
  scope.Add("fake0", a.net);
  scope.Add("fake1", b.net);
  a.Install();
  b.Install();

  PrinterRecord* list = PSocketSearchPrinterList(71, 300);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Next, nullptr) << "one record per printer MAC";
  EXPECT_STREQ(list->AdapterName, "fake1");
  EXPECT_EQ(list->Status, kPrinterBusy);
  EXPECT_EQ(list->HostMac, 0x0000000000B2u);
  EXPECT_EQ(list->PrinterMac, 0x0F0E0D0C0B0Au);
  EXPECT_EQ(AddressFromRecordIp(list->PrinterIp), 0xC0A80119u);
  EXPECT_EQ(AddressFromRecordIp(list->HostIp), kHostIp);
  EXPECT_EQ(list->IsPrinter, 1);
  // Marked printer answers are stored directly, so no session is attempted with them.
  EXPECT_EQ(a.open_requests + b.open_requests, 0) << "printers get no responder";
  PSocketReleasePrinterList(list);
}

TEST(SearchRun, OurOwnFramesAreNeverRecorded) {
  FakeLister lister;
  const std::uint64_t own = 0x554433221102;
  lister.devices = {Device("fake0", own, {kHostIp})};
  FakeSearchScope scope(lister);
  FakePeer echo;
  echo.probes = FakePeer::Probes::Ignore;
  scope.Add("fake0", echo.net);
  // Every probe comes straight back, and a printer answer that claims our MAC.
  echo.net.OnInject([&](const Frame& f) {
    if (!IsProbe(f)) return;
    echo.net.Deliver(f);
    board::Probe p;
    // A failed ASSERT inside the lambda returns only from the lambda; the test itself keeps
    // running.
    ASSERT_EQ(board::check_probe(f, &p), board::ProbeVerdict::kValid);
    Frame out(60);
    board::build_probe_answer(out, p, own, 0xC0A80119, board::DiscoveryIdentity{}, false);
    echo.net.Deliver(out);
  });
  EXPECT_TRUE(RunPrinterSearch(71, 150).empty());
  // No frames left pending shows the search read them rather than never looking.
  EXPECT_EQ(echo.net.PendingToHost(), 0u) << "the frames were read and ignored";
}

// A plain answer makes the search open a session with that host. With handshakes off, the open is
// never answered, so the attempt must give up without sending the identity command, well within 4
// seconds.
TEST(SearchRun, AnotherHostThatOpensNoSessionIsDropped) {
  FakeLister lister;
  lister.devices = {Device("fake0", 0x00000000A102, {kHostIp})};
  FakeSearchScope scope(lister);
  FakePeer pc;
  pc.mac = 0x00000000C102;
  pc.ip = 0xC0A8011B;
  pc.probes = FakePeer::Probes::AnswerPlain;
  scope.Add("fake0", pc.net);
  pc.Install();

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunPrinterSearch(71, 150).empty());
  const auto took = std::chrono::steady_clock::now() - t0;
  // The responder tried a session with the addresses of the plain answer...
  ASSERT_GE(pc.open_requests.load(), 1);
  // Read without the lock because the search has already returned.
  const board::FrameView open = pc.opens.front();
  EXPECT_EQ(open.src_mac, 0x00000000A102u);
  EXPECT_EQ(open.src_ip, kHostIp);
  EXPECT_EQ(open.dst_ip, 0xC0A8011Bu);
  // ...and ended when the open failed, without sending the identity command.
  EXPECT_EQ(pc.identity_commands.load(), 0);
  EXPECT_LT(took, std::chrono::seconds(4));
}

// A plain host that completes the handshake and answers the identity command is listed as a
// printer, with its status and quad taken from the answer.
TEST(SearchRun, PlainResponderThatAnswersTheIdentityCommandIsListed) {
  FakeLister lister;
  lister.devices = {Device("fake0", 0x00000000A102, {kHostIp})};
  FakeSearchScope scope(lister);
  FakePeer plain;
  plain.mac = 0x00000000D102;
  plain.ip = 0xC0A8011C;
  plain.probes = FakePeer::Probes::AnswerPlain;
  plain.handshakes = true;
  plain.identity = true;
  plain.status = 9;
  scope.Add("fake0", plain.net);
  plain.Install();

  const SearchResultMap found = RunPrinterSearch(71, 200);
  ASSERT_EQ(found.size(), 1u);
  const PrinterRecord& r = found.at(0x00000000D102);
  EXPECT_EQ(r.IsPrinter, 1);
  EXPECT_EQ(r.Status, 9u);
  EXPECT_EQ(Frame(r.BoardQuad, r.BoardQuad + 4), (Frame{7, 6, 5, 4}));
  EXPECT_STREQ(r.AdapterName, "fake0");
  EXPECT_GE(plain.identity_commands.load(), 1);
}

// Twenty adapters each have one plain host that opens sessions but never answers the identity
// command. Every host must get an open request and an identity command, no more than
// kMaxResponderSessions may be open at once, at least two must overlap, and all must be closed at
// the end.
TEST(SearchRun, RespondersRunAtMostSixteenAtOnceAndEachHostIsTried) {
  constexpr int kHosts = 20;
  FakeLister lister;
  std::vector<std::unique_ptr<FakePeer>> peers;
  for (int i = 0; i < kHosts; ++i) {
    auto name = "fake" + std::to_string(i);
    // Host MACs differ in their second octet (i << 8), so each adapter's MAC is distinct.
    lister.devices.push_back(Device(name, 0x00000000A002 + (static_cast<std::uint64_t>(i) << 8), {kHostIp}));
  }
  FakeSearchScope scope(lister);
  for (int i = 0; i < kHosts; ++i) {
    auto p = std::make_unique<FakePeer>();
    p->mac = 0x00000000E002 + (static_cast<std::uint64_t>(i) << 8);
    p->ip = 0xC0A80120 + static_cast<std::uint32_t>(i);
    p->probes = FakePeer::Probes::AnswerPlain;
    p->handshakes = true;  // sessions open, but the identity command is never answered
    scope.Add("fake" + std::to_string(i), p->net);
    p->Install();
    peers.push_back(std::move(p));
  }
  // The static counters may hold values from earlier tests, so they are reset just before the run
  // they measure.
  FakePeer::open_sessions = 0;
  FakePeer::max_open_sessions = 0;
  EXPECT_TRUE(RunPrinterSearch(71, 200).empty());
  for (int i = 0; i < kHosts; ++i) {
    EXPECT_GE(peers[i]->open_requests.load(), 1) << "host " << i;
    EXPECT_GE(peers[i]->identity_commands.load(), 1) << "host " << i;
  }
  EXPECT_LE(FakePeer::max_open_sessions.load(), static_cast<int>(kMaxResponderSessions));
  EXPECT_GE(FakePeer::max_open_sessions.load(), 2) << "responders run side by side";
  EXPECT_EQ(FakePeer::open_sessions.load(), 0) << "every session was closed";
}

}  // namespace
}  // namespace palvor::link
