// The printer search across the wire: the exported search in the lab's host
// namespace against virtual boards (one namespace each), a board reached on two
// links, plain-ARP boards, and a plain host played by a raw peer that sends ARP
// requests and reflects our probes. Before every search the test checks, inside
// the host namespace, that the only adapters the search can see are the lab's
// own host ends; the search never runs in this machine's namespace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "link/printer_search.h"
#include "link/printer_search_frames.h"
#include "link/printer_socket_lib.h"
#include "platform/capture.h"
#include "tests/wire/board_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using link::PrinterRecord;

constexpr std::uint16_t kSearchParam = 71;
constexpr std::uint32_t kSearchMs = 300;

// Wire order in memory, as PrinterRecord keeps addresses.
std::uint32_t mem_ip(std::uint32_t first_octet_high) { return link::RecordIp(first_octet_high); }

std::uint64_t mac_at(const std::vector<std::uint8_t>& f, std::size_t at) {
  std::uint64_t m = 0;
  for (int i = 5; i >= 0; --i) m = (m << 8) | f[at + static_cast<std::size_t>(i)];
  return m;
}

// A plain host on one link: it sends an ARP request every 50 ms, sends every
// probe it sees back to the host with another sender address (so that only the
// source MAC tells it is ours), and counts the session frames sent to it and
// those sent to the host's own MAC.
class RawPeer {
public:
  RawPeer(std::string ns, std::string ifname, std::uint64_t mac, std::uint32_t ip,
          std::uint64_t host_mac)
      : ns_(std::move(ns)), if_(std::move(ifname)), mac_(mac), ip_(ip), host_mac_(host_mac) {}
  ~RawPeer() { stop(); }

  // Returns once the capture is open (running_) or the thread has ended (started_), waiting 5 s at
  // most, so a failure to open shows in error_ right after start.
  void start() {
    thread_ = std::thread([this] {
      try {
        // The namespace is entered on the peer's own thread, so the capture opens on the interface
        // inside the board's namespace.
        lab::EnterNamespace in(ns_);
        run();
      } catch (const std::exception& e) {
        error_ = e.what();
      }
      // started_ is set whether run returned or threw, so start stops waiting on a failure too.
      started_ = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!running_ && !started_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  // run checks stop_ on every turn of its loop, and the 1 ms read timeout keeps that loop turning,
  // so the join ends soon after the flag is set.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // These counters are written by the peer thread and read by the test after stop().
  std::atomic<int> probes_seen{0};
  std::atomic<int> session_frames_to_me{0};
  std::atomic<int> session_frames_to_host{0};
  // Holds the message when opening the capture or run throws, and stays empty otherwise.
  std::string error_;

private:
  void run() {
    platform::CaptureParams p;
    p.device = if_;
    // A 1 ms read timeout lets next() return without a frame, so the 50 ms ARP timer and stop_ are
    // checked often.
    p.read_timeout_ms = 1;
    std::string err;
    auto cap = platform::open_capture(p, &err);
    if (!cap) throw std::runtime_error("raw peer: " + err);
    // Set only after the capture opened, which releases start().
    running_ = true;
    // A 60-byte frame, zeroed so the target MAC (bytes 32-37) and the tail stay zero.
    std::vector<std::uint8_t> arp(60, 0);
    // Bytes 0-5 are the broadcast destination. The peer's MAC, low byte first, goes to both the
    // source (6-11) and the ARP sender hardware address (22-27).
    for (int i = 0; i < 6; ++i) {
      arp[i] = 0xFF;
      arp[6 + i] = arp[22 + i] = static_cast<std::uint8_t>(mac_ >> (8 * i));
    }
    // ARP header fields: Ethernet hardware, IPv4 protocol, address lengths 6 and 4, and opcode 1,
    // a request.
    const std::uint8_t head[8] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
    // EtherType 0x0806 marks an ARP frame.
    arp[12] = 0x08;
    arp[13] = 0x06;
    std::memcpy(&arp[14], head, 8);
    // Sender IP goes to bytes 28-31 and target IP, the host's address, to 38-41, both high byte
    // first.
    for (int i = 0; i < 4; ++i) {
      arp[28 + i] = static_cast<std::uint8_t>(ip_ >> (24 - 8 * i));
      arp[38 + i] = static_cast<std::uint8_t>(lab::kHostIpv4 >> (24 - 8 * i));
    }
    std::vector<std::uint8_t> buf(platform::kSnapLen);
    // Starting one second in the past makes the first request go out on the first turn.
    auto last = std::chrono::steady_clock::now() - 1s;
    while (!stop_) {
      if (std::chrono::steady_clock::now() - last >= 50ms) {
        cap->inject(arp.data(), arp.size());
        last = std::chrono::steady_clock::now();
      }
      const int n = cap->next(buf.data(), buf.size());
      // Anything shorter than an Ethernet header plus an ARP body (14 + 28) is skipped, including
      // a read that timed out.
      if (n < 42) continue;
      std::vector<std::uint8_t> f(buf.begin(), buf.begin() + n);
      // A probe is an ARP frame of at least 60 bytes whose two bytes right after the ARP body, at
      // 42-43, hold the values checked here.
      if (f[12] == 0x08 && f[13] == 0x06 && n >= 60 && f[42] == 0xCD && f[43] == 0x9A) {
        ++probes_seen;
        // Only the sender IP changes and the source MAC is left as the host's, so the host must
        // tell by that MAC alone that the reflected copy is its own.
        f[28] = 192, f[29] = 168, f[30] = 1, f[31] = 99;  // another sender address
        cap->inject(f.data(), f.size());
      } else if (f[12] == 0x08 && f[13] == 0x00 && f[23] == 233) {
        if (mac_at(f, 0) == mac_) ++session_frames_to_me;
        if (mac_at(f, 0) == host_mac_) ++session_frames_to_host;
      }
    }
  }

  std::string ns_, if_;
  std::uint64_t mac_;
  std::uint32_t ip_;
  std::uint64_t host_mac_;
  std::thread thread_;
  // These flags are shared between the test thread and the peer thread, so they are atomics.
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> started_{false};
};

class SearchWire : public lab::LabTest {
protected:
  void SetUp() override {
    lab::use_private_lock_dir();
    lab::LabTest::SetUp();
  }
  void TearDown() override {
    // Every board is stopped, and the result checked, before the base TearDown runs.
    for (auto& b : boards_) EXPECT_TRUE(b->stop());
    boards_.clear();
    lab::LabTest::TearDown();
  }

  // A board on the given link, in its board's namespace.
  board::Board& start_board(int link_index, const board::DiscoveryConfig& d) {
    const lab::LabLink& l = lab().link(link_index);
    board::BoardConfig c;
    // Two links to the same board give the same board IP and MAC, which the two-adapter test
    // relies on.
    c.ifname = l.board_if;
    c.ip = lab().board_ipv4(l.board);
    c.mac = lab().board_mac(l.board);
    auto b = std::make_unique<board::Board>(c);
    b->set_discovery(d);
    std::string err;
    // Start runs inside the board's namespace. A failure throws with the board's own error text.
    const bool ok = lab().in_board(l.board, [&] { return b->start(&err); });
    if (!ok) throw std::runtime_error("board did not start: " + err);
    // Boards are held by unique_ptr, so the returned reference stays valid as boards_ grows.
    boards_.push_back(std::move(b));
    return *boards_.back();
  }

  // The status is also the answer word's last byte. For example, printer(2, 0x20) gives quad
  // {0x20, 2, 3, 4} and answer word {A0, A1, A2, 2}.
  static board::DiscoveryConfig printer(std::uint8_t status, std::uint8_t quad0 = 1) {
    board::DiscoveryConfig d;
    d.identity.status = status;
    d.identity.quad = {quad0, 2, 3, 4};
    d.identity.answer_word = {0xA0, 0xA1, 0xA2, status};
    return d;
  }

  // The exported search in the host namespace, after making sure that it can see
  // nothing but the lab's host ends.
  std::vector<PrinterRecord> search() {
    std::set<std::string> lab_ifs;
    for (int i = 0; i < lab().links(); ++i) lab_ifs.insert(lab().link(i).host_if);
    return lab().in_host([&] {
      // Each visible device must be a lab host end, and the counts must match, so none of them is
      // missing either.
      const std::vector<std::string> seen = platform::list_capture_devices();
      for (const std::string& d : seen)
        if (lab_ifs.count(d) == 0) throw std::runtime_error("search would see adapter " + d);
      if (seen.size() != lab_ifs.size()) throw std::runtime_error("lab adapters missing");
      std::vector<PrinterRecord> out;
      PrinterRecord* list = PSocketSearchPrinterList(kSearchParam, kSearchMs);
      // The records are copied by value before the list is released. The tests read only their
      // value fields.
      for (PrinterRecord* r = list; r != nullptr; r = r->Next) out.push_back(*r);
      PSocketReleasePrinterList(list);
      return out;
    });
  }

  // Returns the first record with that printer MAC, as a pointer into v, or nullptr if there is
  // none.
  const PrinterRecord* find(const std::vector<PrinterRecord>& v, std::uint64_t mac) {
    for (const PrinterRecord& r : v)
      if (r.PrinterMac == mac) return &r;
    return nullptr;
  }

  std::vector<std::unique_ptr<board::Board>> boards_;
};

TEST_F(SearchWire, FindsExactlyTheTwoBoardsAndNotTheSilentHost) {
  const int b1 = lab().add_board();
  // The quiet board's namespace and link are used only by the raw peer; no board runs there.
  const int quiet = lab().add_board();  // no board: the raw peer is a plain PC
  start_board(0, printer(1, 0x10));
  start_board(lab().links_of_board(b1)[0], printer(2, 0x20));
  RawPeer peer(lab().board_ns(quiet), lab().board_if(quiet), lab().board_mac(quiet),
               lab().board_ipv4(quiet), lab().host_mac(quiet));
  peer.start();
  ASSERT_TRUE(peer.error_.empty()) << peer.error_;

  const std::vector<PrinterRecord> found = search();
  // The peer is stopped before its counters are read, so they no longer change.
  peer.stop();
  ASSERT_TRUE(peer.error_.empty()) << peer.error_;

  // Exactly two: neither the peer's ARP requests nor its reflected probes may add a record.
  ASSERT_EQ(found.size(), 2u);
  for (int b : {0, b1}) {
    const PrinterRecord* r = find(found, lab().board_mac(b));
    ASSERT_NE(r, nullptr) << "board " << b;
    EXPECT_STREQ(r->AdapterName, lab().host_if(b).c_str());
    EXPECT_EQ(r->LinkSpeed, 0u);
    // Both addresses are compared in the wire order that PrinterRecord keeps.
    EXPECT_EQ(r->PrinterIp, mem_ip(lab().board_ipv4(b)));
    EXPECT_EQ(r->HostIp, mem_ip(lab::kHostIpv4));
    EXPECT_EQ(r->HostMac, lab().host_mac(b));
    EXPECT_EQ(r->IsPrinter, 1);
    // Board 0 was started with status 1 and quad 0x10, and b1 with status 2 and quad 0x20.
    const std::uint8_t status = b == 0 ? 1 : 2;
    EXPECT_EQ(r->Status, status);
    const std::uint8_t quad0 = b == 0 ? 0x10 : 0x20;
    EXPECT_EQ(std::vector<std::uint8_t>(r->BoardQuad, r->BoardQuad + 4),
              (std::vector<std::uint8_t>{quad0, 2, 3, 4}));
    EXPECT_EQ(std::vector<std::uint8_t>(r->AnswerWord, r->AnswerWord + 4),
              (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, status}));
    EXPECT_EQ(r->Reserved[0] | r->Reserved[1] | r->Reserved[2], 0);
  }
  EXPECT_GE(peer.probes_seen.load(), 4) << "two copies, and again every T/3";
  EXPECT_GE(peer.session_frames_to_me.load(), 1) << "the plain host got its second chance";
  // A reflected probe carries the host's source MAC, so the host must never open a session toward
  // its own MAC.
  EXPECT_EQ(peer.session_frames_to_host.load(), 0) << "our reflected probes made no responder";
  // Each board answers at least two probes.
  for (const auto& b : boards_) EXPECT_GE(b->discovery_counts().probes_answered, 2u);
}

TEST_F(SearchWire, PlainArpBoardIsListedOnlyWhenItAnswersTheIdentityCommand) {
  const int b1 = lab().add_board();
  board::DiscoveryConfig answers = printer(2, 0x33);
  answers.plain_arp = true;
  board::DiscoveryConfig mute = printer(1);
  mute.plain_arp = true;
  mute.answer_identity = false;
  // Both boards use plain ARP; only answers replies to the identity command.
  board::Board& a = start_board(0, answers);
  board::Board& m = start_board(lab().links_of_board(b1)[0], mute);

  const std::vector<PrinterRecord> found = search();
  ASSERT_EQ(found.size(), 1u);
  const PrinterRecord& r = found[0];
  EXPECT_EQ(r.PrinterMac, lab().board_mac(0));
  EXPECT_EQ(r.IsPrinter, 1);
  EXPECT_EQ(r.Status, 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(r.BoardQuad, r.BoardQuad + 4),
            (std::vector<std::uint8_t>{0x33, 2, 3, 4}));
  EXPECT_EQ(std::vector<std::uint8_t>(r.AnswerWord, r.AnswerWord + 4),
            (std::vector<std::uint8_t>{0, 0, 0, 0}))
      << "a plain ARP frame carries no answer word";
  EXPECT_STREQ(r.AdapterName, lab().host_if(0).c_str());
  EXPECT_GE(a.discovery_counts().identity_answered, 1u);
  // The mute board must have been asked at least once.
  EXPECT_GE(m.discovery_counts().identity_commands, 1u) << "asked, but it kept silent";
  EXPECT_EQ(m.discovery_counts().identity_answered, 0u);
  // The search's identity command carried the parameter's low byte.
  bool saw = false;
  // saw keeps the verdict of the last 0x34 message: its second byte must be 71, which is
  // kSearchParam's low byte.
  for (const auto& msg : a.messages())
    if (!msg.bytes.empty() && msg.bytes[0] == 0x34) saw = msg.bytes.size() >= 2 && msg.bytes[1] == 71;
  EXPECT_TRUE(saw);
}

TEST_F(SearchWire, ABoardOnTwoAdaptersGivesOneRecord) {
  // A second link to board 0, so the same board is reached on two host adapters.
  const int second = lab().add_link(0);
  start_board(0, printer(1));
  start_board(second, printer(1));  // the same MAC and address on the second link
  const std::vector<PrinterRecord> found = search();
  // Two answers from one MAC still give one record.
  ASSERT_EQ(found.size(), 1u);
  const PrinterRecord& r = found[0];
  EXPECT_EQ(r.PrinterMac, lab().board_mac(0));
  const std::string name = r.AdapterName;
  // via is the link whose host end the record names. The host MAC must then belong to that same
  // link.
  const int via = name == lab().link(0).host_if ? 0 : second;
  EXPECT_EQ(name, lab().link(via).host_if);
  EXPECT_EQ(r.HostMac, lab().link(via).host_mac) << "the MAC of the adapter the answer came on";
}

TEST_F(SearchWire, StatusValuesAreCarriedForEachClass) {
  const std::vector<std::uint8_t> statuses = {0, 1, 2, 9};
  std::vector<int> boards = {0};
  // Board 0 exists already, so three more are added, one for each remaining status.
  for (std::size_t i = 1; i < statuses.size(); ++i) boards.push_back(lab().add_board());
  for (std::size_t i = 0; i < statuses.size(); ++i)
    start_board(lab().links_of_board(boards[i])[0], printer(statuses[i]));
  const std::vector<PrinterRecord> found = search();
  ASSERT_EQ(found.size(), statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const PrinterRecord* r = find(found, lab().board_mac(boards[i]));
    ASSERT_NE(r, nullptr) << "status " << int(statuses[i]);
    EXPECT_EQ(r->Status, statuses[i]);
    EXPECT_EQ(r->IsPrinter, 1) << "an unconnectable or failing printer is still listed";
  }
}

TEST_F(SearchWire, TheFacadeConnectsToTheChosenBoardAndACommandArrives) {
  board::Board& b = start_board(0, printer(1));
  const std::vector<PrinterRecord> found = search();
  ASSERT_EQ(found.size(), 1u);
  // The record is copied so that the lambda reads fixed values.
  const PrinterRecord chosen = found[0];
  const bool sent = lab().in_host([&] {
    link::PrinterSocketLIBImporter& f = link::gPrinterSocketLib();
    f.Reset();
    f.SetOpenParams(chosen.AdapterName, chosen.HostMac, chosen.PrinterMac, chosen.HostIp,
                    chosen.PrinterIp);
    // Both calls return 1 on success. Any other value makes the lambda return false.
    if (link::Hr_ConnectTCPIP() != 1) return false;
    // A 32-byte record with only its first four bytes set and the rest zero.
    std::uint8_t record[32] = {0x05, 0x00, 0xC3, 0xD4};
    return link::Hr_SendCmdFrame(record, sizeof record) == 1;
  });
  EXPECT_TRUE(sent);
  ASSERT_TRUE(b.wait_for_messages(1, 10s));
  const auto msgs = b.messages();
  ASSERT_FALSE(msgs.empty());
  const auto& bytes = msgs.back().bytes;
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0x05);
  // Byte 1 is expected as 0x47 although 0x00 was sent, while bytes 0 and 2 arrive unchanged.
  EXPECT_EQ(bytes[1], 0x47);
  EXPECT_EQ(bytes[2], 0xC3);
  EXPECT_EQ(msgs.back().host_mac, lab().host_mac());
  // Exactly one session is open before the reset.
  EXPECT_EQ(b.sessions().size(), 1u);
  lab().in_host([] { link::gPrinterSocketLib().Reset(); });
  EXPECT_TRUE(b.sessions().empty()) << "reset closed the session";
}

}  // namespace
}  // namespace palvor
