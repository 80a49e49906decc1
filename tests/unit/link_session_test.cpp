// The session over fake adapters: port slots, the open and close handshakes with a
// scripted printer on a paced fake clock, and the names the shared library exports.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_adapter.h"
#include "link/frame_format.h"
#include "link/printer_socket.h"
#include "link/psocket_api.h"

namespace palvor::link {
namespace {

using test::FakeAdapterScope;
using test::FakeNet;
using test::Frame;

// MACs are stored low byte first, so 0xBC0000000002 goes out as 02 first and BC last.
constexpr std::uint64_t kHostMac = 0xBC0000000002ull;     // 02:00:00:00:00:BC
constexpr std::uint64_t kPrinterMac = 0x190000000002ull;  // 02:00:00:00:00:19
// IPs are held so that PutU32LE writes C0 A8 01 BC in wire order.
constexpr std::uint32_t kHostIp = 0xBC01A8C0u;            // 192.168.1.188 in memory order
constexpr std::uint32_t kPrinterIp = 0x1901A8C0u;         // 192.168.1.25

// The open request of slot 1 and the close request after the printer gave port 7;
// IPv4 checksum by hand: 4500+002E+0000+C000+80E9+C0A8+01BC+C0A8+0119 = 0x30A3C
// -> 0x0A3F -> 0xF5C0.
const Frame kOpenRequest = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x19, 0x02, 0x00, 0x00, 0x00, 0x00, 0xBC, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0xBC, 0xC0, 0xA8, 0x01, 0x19,
    0xC4, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Compared with the open request, only bytes 35 (printer port 7), 36 (0xFF) and 41 (0x01 instead
// of 0x02) differ. The IP header and its checksum are the same.
const Frame kCloseRequest = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x19, 0x02, 0x00, 0x00, 0x00, 0x00, 0xBC, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0xBC, 0xC0, 0xA8, 0x01, 0x19,
    0xC4, 0x07, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x01,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Builds a 60-byte control reply from the printer. The checksum is computed last, over the header
// at 14 with its checksum field still zero. The p7 byte at 41 tells reply kinds apart: 0x12 is
// used for open replies and 0x11 for close replies.
Frame PrinterReply(std::uint8_t host_port, std::uint8_t printer_port, std::uint8_t p7,
                   std::uint8_t tag = 0, std::uint64_t dst = kHostMac) {
  Frame f(60, 0);
  PutMac(&f[0], dst);
  PutMac(&f[6], kPrinterMac);
  PutU16BE(&f[12], 0x0800);
  f[14] = 0x45;
  PutU16BE(&f[16], kControlTotalLength);
  f[20] = 0xC0;
  f[22] = 0x80;
  f[23] = kIpProtocol;
  PutU32LE(&f[26], kPrinterIp);
  PutU32LE(&f[30], kHostIp);
  PutU16BE(&f[24], Ipv4HeaderChecksum(&f[14]));
  f[34] = 0x04;  // a control reply: (p0 & 0xC7) == 4
  f[35] = host_port;
  f[36] = tag;
  f[37] = printer_port;
  f[39] = 1;
  f[41] = p7;
  return f;
}

// Both request kinds share byte 34 (0xC4); only byte 41 tells an open (0x02) from a close (0x01).
bool IsOpenRequest(const Frame& f) { return f.size() == 60 && f[34] == 0xC4 && f[41] == 0x02; }
bool IsCloseRequest(const Frame& f) { return f.size() == 60 && f[34] == 0xC4 && f[41] == 0x01; }

class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The n-th open request first delivers any extra frames queued for n, so they sit ahead of the
    // real answer. The request's byte 37 (the host slot) becomes the reply's host port. A close
    // reply echoes the printer port from byte 35 with tag 0xFF.
    net.OnInject([this](const Frame& f) {
      if (IsOpenRequest(f)) {
        const int n = ++open_requests;
        if (n == 1) first_open_at = clock.now();
        for (const Frame& extra : on_open_request[n]) net.Deliver(extra);
        if (n == answer_open_on) net.Deliver(PrinterReply(f[37], printer_port, 0x12));
      } else if (IsCloseRequest(f)) {
        ++close_requests;
        if (answer_close) net.Deliver(PrinterReply(f[37], f[35], 0x11, 0xFF));
      }
    });
    // The receive thread runs in real time: fake time waits for it to take each frame.
    clock.SettleOn(net);
    sock = PSocketCreate();
    ASSERT_NE(sock, nullptr);
    // This is only slot 1 because the scope provides a fresh lock folder.
    ASSERT_EQ(S()->HostPort(), 1);  // a fresh lock folder: the first slot
  }
  void TearDown() override { PSocketDelete(sock); }

  CPrinterSocket* S() { return static_cast<CPrinterSocket*>(sock); }
  int Open() { return PSocketOpen(sock, "fake0", kHostMac, kPrinterMac, kHostIp, kPrinterIp); }
  void ExpectEverythingStopped() {
    EXPECT_FALSE(S()->IsOpen());
    EXPECT_FALSE(S()->Receiver().Running());
    EXPECT_FALSE(S()->BigSender().Running());
    EXPECT_FALSE(S()->SmallSender().HasHandle());
    EXPECT_EQ(net.live_captures, 0);
    EXPECT_EQ(net.live_senders, 0);
  }

  FakeNet net;
  FakeAdapterScope scope{net};
  test::PacedClock clock{70000};
  platform::ScopedClock use_clock{clock};
  void* sock = nullptr;

  // The scripted printer.
  std::atomic<int> open_requests{0};
  std::atomic<int> close_requests{0};
  // Atomic because it is written from the injection handler.
  std::atomic<platform::Tick> first_open_at{0};  // fake time of the first open request
  int answer_open_on = 1;  // 0: never
  std::uint8_t printer_port = 7;
  bool answer_close = true;
  std::map<int, std::vector<Frame>> on_open_request;  // extra frames after the n-th request
};

// The printer answers only the second request, so the time from the first request covers one
// resend interval, which must fall between 800 and 1500 ms.
TEST_F(SessionTest, OpenAnsweredOnTheSecondRequestThenClose) {
  answer_open_on = 2;
  ASSERT_EQ(Open(), 1);
  // Timed from the first request: the open first lets the receiver settle.
  const std::uint32_t took = clock.now() - first_open_at;
  EXPECT_GT(took, 800u);
  EXPECT_LT(took, 1500u);
  EXPECT_EQ(open_requests, 2);
  EXPECT_TRUE(S()->IsOpen());
  EXPECT_EQ(S()->PrinterPort(), 7);
  EXPECT_TRUE(S()->Receiver().Running());
  EXPECT_TRUE(S()->BigSender().Running());
  const auto injected = net.Injected();
  ASSERT_EQ(injected.size(), 2u);
  // The resend repeats the first request byte for byte.
  EXPECT_EQ(injected[0], kOpenRequest);
  EXPECT_EQ(injected[1], kOpenRequest);
  // The receive capture, as opposed to the capture opened for sending, must be filtered on the
  // printer's source MAC.
  bool filtered = false;
  for (const auto& p : net.CaptureOpens())
    filtered |= !p.for_sending && p.filter == "ether src 02:00:00:00:00:19";
  EXPECT_TRUE(filtered);
  EXPECT_EQ(S()->SendFrame()[fo::kP1], 7);  // the template now carries the printer's port

  PSocketClose(sock);
  EXPECT_EQ(close_requests, 1);
  EXPECT_EQ(net.Injected().back(), kCloseRequest);
  ExpectEverythingStopped();
  // A second close on a closed socket sends nothing and does not count another request.
  PSocketClose(sock);  // closed already: nothing is sent
  EXPECT_EQ(close_requests, 1);

  // The same socket opens again.
  answer_open_on = open_requests + 1;
  printer_port = 9;
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(S()->PrinterPort(), 9);
}

// A silent printer fails after more than 1500 ms and less than 1600 ms, with two or three requests
// sent. A later close sends nothing more.
TEST_F(SessionTest, ASilentPrinterFailsAfter1500msWithEveryEngineStopped) {
  answer_open_on = 0;
  EXPECT_EQ(Open(), 0);
  const std::uint32_t took = clock.now() - first_open_at;
  EXPECT_GT(took, 1500u);
  EXPECT_LT(took, 1600u);
  EXPECT_GE(open_requests, 2);
  EXPECT_LE(open_requests, 3);
  ExpectEverythingStopped();
  const std::size_t sent = net.InjectedCount();
  PSocketClose(sock);
  EXPECT_EQ(net.InjectedCount(), sent);
}

TEST_F(SessionTest, RepliesThatFailTheRulesAreIgnored) {
  // Each extra reply breaks one rule and arrives ahead of the real answer. The open must skip all
  // of them and take port 7 from the second request's answer, not 9 or 0.
  on_open_request[1] = {
      PrinterReply(1, 0, 0x12),                          // p3 = 0
      PrinterReply(1, 9, 0x12, 0, 0xBD0000000002ull),    // another destination MAC
      PrinterReply(2, 9, 0x12),                          // p1 is another host port
      PrinterReply(1, 9, 0x11),                          // a close reply
      [] {
        Frame f = PrinterReply(1, 9, 0x12);
        f.resize(59);  // shorter than a control frame
        return f;
      }(),
  };
  answer_open_on = 2;
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(open_requests, 2);
  EXPECT_EQ(S()->PrinterPort(), 7);
}

TEST_F(SessionTest, AStaleReplyQueuedBeforeTheOpenIsNotTaken) {
  // A reply queued before Open, with port 9, must be dropped. The port 7 that gets taken shows it
  // was.
  net.Deliver(PrinterReply(1, 9, 0x12));  // an answer to some earlier request
  answer_open_on = 1;
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(S()->PrinterPort(), 7);
  EXPECT_EQ(open_requests, 1);
}

// Open on an open socket returns 0 without sending a frame or opening another sender.
TEST_F(SessionTest, OpenOnAnOpenSocketSendsNothing) {
  ASSERT_EQ(Open(), 1);
  const std::size_t sent = net.InjectedCount();
  const int opens = net.sender_opens;
  EXPECT_EQ(Open(), 0);
  EXPECT_EQ(net.InjectedCount(), sent);
  EXPECT_EQ(net.sender_opens, opens);
  EXPECT_TRUE(S()->IsOpen());
}

// A null socket, or a null or empty adapter name, is refused before any adapter is opened. Null
// close and delete must be tolerated.
TEST_F(SessionTest, RefusedArguments) {
  EXPECT_EQ(PSocketOpen(nullptr, "fake0", kHostMac, kPrinterMac, kHostIp, kPrinterIp), 0);
  EXPECT_EQ(PSocketOpen(sock, nullptr, kHostMac, kPrinterMac, kHostIp, kPrinterIp), 0);
  EXPECT_EQ(PSocketOpen(sock, "", kHostMac, kPrinterMac, kHostIp, kPrinterIp), 0);
  EXPECT_EQ(net.InjectedCount(), 0u);
  EXPECT_EQ(net.sender_opens, 0);
  PSocketClose(nullptr);
  PSocketDelete(nullptr);
}

TEST_F(SessionTest, AnAdapterThatCannotBeOpenedFailsWithNothingSent) {
  // Pass 0 fails the sender open and pass 1 fails the capture open. Either way nothing is sent and
  // nothing is left running.
  for (int which = 0; which < 2; ++which) {
    net.fail_sender_open = which == 0;
    net.fail_capture_open = which == 1;
    EXPECT_EQ(Open(), 0) << which;
    EXPECT_EQ(net.InjectedCount(), 0u);
    ExpectEverythingStopped();
  }
}

// With no close reply, one more request goes out after more than 1000 ms, and the close gives up
// before 1100 ms.
TEST_F(SessionTest, CloseWithoutReplySendsOneMoreRequestAfter1000ms) {
  ASSERT_EQ(Open(), 1);
  answer_close = false;
  const platform::Tick t0 = clock.now();
  PSocketClose(sock);
  const std::uint32_t took = clock.now() - t0;
  EXPECT_GT(took, 1000u);
  EXPECT_LT(took, 1100u);
  EXPECT_EQ(close_requests, 2);
  ExpectEverythingStopped();
}

TEST_F(SessionTest, DeletingAnOpenSocketClosesTheSessionFirst) {
  ASSERT_EQ(Open(), 1);
  PSocketDelete(sock);
  // Cleared so TearDown's delete of null does nothing.
  sock = nullptr;
  EXPECT_EQ(close_requests, 1);
  EXPECT_EQ(net.live_captures, 0);
  EXPECT_EQ(net.live_senders, 0);
}

// Slots go from 1 to 255, handed out lowest first. Deleting slot 1 lets the next create take it
// again. The remaining 253 fill 3..255, and more[10] holds slot 13 (3 + 10), which is reused after
// being freed.
TEST_F(SessionTest, SlotsAreSharedOutLowestFirstAndRunOut) {
  void* second = PSocketCreate();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(static_cast<CPrinterSocket*>(second)->HostPort(), 2);
  PSocketDelete(sock);
  sock = PSocketCreate();
  ASSERT_NE(sock, nullptr);
  EXPECT_EQ(S()->HostPort(), 1);

  std::vector<void*> more;
  // The cap of 300 stops the loop if creation never fails.
  for (void* s; (s = PSocketCreate()) != nullptr && more.size() < 300;) more.push_back(s);
  EXPECT_EQ(more.size(), 253u);  // slots 3..255
  EXPECT_EQ(PSocketCreate(), nullptr);
  PSocketDelete(more[10]);  // slot 13
  void* again = PSocketCreate();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<CPrinterSocket*>(again)->HostPort(), 13);
  more[10] = again;
  for (void* s : more) PSocketDelete(s);
  PSocketDelete(second);
}

TEST(PSocketLibrary, ExportsExactlyThePrinterSocketFunctions) {
  // nm lists the library's defined dynamic symbols, and the last word of each line is the symbol
  // name. The set must equal these fourteen exactly, so any extra exported name fails the test. A
  // non-zero pclose means nm itself failed, and its output is shown.
  const std::string cmd = std::string("nm -D --defined-only '") + PALVOR_PSOCKET_LIB + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ASSERT_EQ(pclose(p), 0) << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (!w.empty()) names.insert(w.back());
  }
  EXPECT_EQ(names, (std::set<std::string>{"PSocketCheckID", "PSocketClose", "PSocketCreate",
                                          "PSocketDelete", "PSocketOpen", "PSocketOpenSwathResend",
                                          "PSocketReceive", "PSocketReleasePrinterList",
                                          "PSocketSearchPrinterList", "PSocketSendCMD",
                                          "PSocketSendData", "PSocketSendSwathCMD",
                                          "PSocketSendSwathData", "PSocketTestAdapter"}))
      << out;
}

}  // namespace
}  // namespace palvor::link
