// The board's handshake logic on crafted frames: replies compared with bytes
// written out by hand, every fault switch, and the session table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "board/board_frames.h"
#include "board/board_session.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Mac kHostMac = 0x0100'0000'0002ull;   // 02:00:00:00:00:01
constexpr Mac kBoardMac = 0x0200'0000'0002ull;  // 02:00:00:00:00:02
constexpr Ipv4 kBoardIp = 0xC0A80119;           // 192.168.1.25

// Host 02:00:00:00:00:01 / 192.168.1.188, host port 3 -> board 192.168.1.25.
const Bytes kOpenRequest = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0xBC, 0xC0, 0xA8, 0x01, 0x19,
    0xC4, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The board's answer: MACs and addresses swapped, p0 = 0x04 (a control reply has
// bits 7-6 clear), p1 = host port 3, p3 = the first printer port 0x21, p7 = 0x12. Same header sum as the request.
const Bytes kOpenReply = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0x19, 0xC0, 0xA8, 0x01, 0xBC,
    0x04, 0x03, 0x00, 0x21, 0x00, 0x01, 0x00, 0x12,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Close of that session: p1 = 0x21, p2 = 0xFF, p7 = 0x01.
const Bytes kCloseRequest = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0xBC, 0xC0, 0xA8, 0x01, 0x19,
    0xC4, 0x21, 0xFF, 0x03, 0x00, 0x01, 0x00, 0x01,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const Bytes kCloseReply = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0x19, 0xC0, 0xA8, 0x01, 0xBC,
    0x04, 0x03, 0x00, 0x21, 0x00, 0x01, 0x00, 0x11,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A request with the session header bytes replaced and the source MAC's last
// octet set (the IPv4 header, and so its checksum, stays as it is).
Bytes request(const Bytes& base, std::array<std::uint8_t, 8> p, std::uint8_t mac_last = 0x01) {
  Bytes f = base;
  std::copy(p.begin(), p.end(), f.begin() + 34);
  f[11] = mac_last;
  return f;
}

struct Handled {
  Outcome o;
  Bytes reply;
};

Handled handle(Handshake& hs, const Bytes& frame, const Faults& faults = {}) {
  std::array<std::uint8_t, kMaxFrameLen> buf{};
  Handled r;
  r.o = hs.handle(frame, faults, buf);
  r.reply.assign(buf.begin(), buf.begin() + r.o.reply_len);
  return r;
}

TEST(BoardHandshake, OpenThenCloseGoldenBytes) {
  Handshake hs(kBoardMac, kBoardIp);
  const Handled open = handle(hs, kOpenRequest);
  EXPECT_EQ(open.o.kind, FrameKind::kOpenRequest);
  EXPECT_EQ(open.o.answer, Answer::kOpenReply);
  EXPECT_EQ(open.reply, kOpenReply);
  EXPECT_EQ(open.reply[34] & 0xC7, 4);     // what the host takes as a control reply
  EXPECT_EQ(open.reply[41] & 0x13, 0x12);  // ... that is an open reply
  const auto s = hs.find(kHostMac, 3);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->printer_port, 0x21);
  EXPECT_EQ(s->host_ip, 0xC0A801BCu);

  const Handled close = handle(hs, kCloseRequest);
  EXPECT_EQ(close.o.kind, FrameKind::kCloseRequest);
  EXPECT_EQ(close.o.answer, Answer::kCloseReply);
  EXPECT_TRUE(close.o.session_removed);
  EXPECT_EQ(close.reply, kCloseReply);
  EXPECT_EQ(hs.session_count(), 0u);

  // The host sends the close again when our reply was lost: answered the same
  // way, with nothing left to remove.
  const Handled again = handle(hs, kCloseRequest);
  EXPECT_EQ(again.reply, kCloseReply);
  EXPECT_FALSE(again.o.session_removed);
}

TEST(BoardHandshake, EachFaultSwitch) {
  struct Case {
    const char* name;
    Faults faults;
    bool open_answered;
    std::size_t diff_from, diff_to;  // bytes of the open reply that must differ from the golden one
    bool session_kept;
    bool close_answered;
  };
  Faults ignore, silent, p3zero, src, dst, p1, noclose;
  ignore.ignore_first_open = true;
  silent.silent = true;
  p3zero.p3_zero = true;
  src.wrong_src_mac = true;
  dst.wrong_dst_mac = true;
  p1.wrong_p1 = true;
  noclose.no_close_reply = true;
  const Case cases[] = {
      {"none", Faults{}, true, 0, 0, true, true},
      {"ignore first open", ignore, false, 0, 0, false, true},
      {"silent", silent, false, 0, 0, false, false},
      {"p3 zero", p3zero, true, 37, 38, false, true},
      {"wrong source MAC", src, true, 6, 12, true, true},
      {"wrong destination MAC", dst, true, 0, 6, true, true},
      {"wrong p1", p1, true, 35, 36, true, true},
      {"no close reply", noclose, true, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake hs(kBoardMac, kBoardIp);
    const Handled open = handle(hs, kOpenRequest, c.faults);
    EXPECT_EQ(open.o.answer, c.open_answered ? Answer::kOpenReply : Answer::kNone);
    if (c.open_answered) {
      ASSERT_EQ(open.reply.size(), kControlFrameLen);
      for (std::size_t i = 0; i < kControlFrameLen; ++i) {
        if (i >= c.diff_from && i < c.diff_to) continue;
        EXPECT_EQ(open.reply[i], kOpenReply[i]) << "byte " << i;
      }
      if (c.diff_to > c.diff_from) {
        EXPECT_FALSE(std::equal(open.reply.begin() + c.diff_from, open.reply.begin() + c.diff_to,
                                kOpenReply.begin() + c.diff_from));
      }
    } else {
      EXPECT_TRUE(open.reply.empty());
    }
    EXPECT_EQ(hs.find(kHostMac, 3).has_value(), c.session_kept);

    const Handled close = handle(hs, kCloseRequest, c.faults);
    EXPECT_EQ(close.o.kind, FrameKind::kCloseRequest);
    EXPECT_EQ(close.o.answer, c.close_answered ? Answer::kCloseReply : Answer::kNone);
    EXPECT_EQ(hs.session_count(), 0u);  // a close is taken even when not answered
  }
}

TEST(BoardHandshake, SessionsAreKeyedByHostMacAndPort) {
  Handshake hs(kBoardMac, kBoardIp);
  const Handled a = handle(hs, kOpenRequest);                                               // MAC ..01, port 3
  const Handled b = handle(hs, request(kOpenRequest, {0xC4, 0, 0, 4, 0, 1, 0, 2}));         // MAC ..01, port 4
  const Handled c = handle(hs, request(kOpenRequest, {0xC4, 0, 0, 3, 0, 1, 0, 2}, 0x07));   // MAC ..07, port 3
  ASSERT_EQ(hs.session_count(), 3u);
  EXPECT_EQ(a.o.printer_port, 0x21);
  EXPECT_EQ(b.o.printer_port, 0x22);
  EXPECT_EQ(c.o.printer_port, 0x23);
  EXPECT_EQ(b.reply[35], 4);     // p1 = that host's port
  EXPECT_EQ(c.reply[5], 0x07);   // sent back to that host

  // The same host port opening again replaces its session with a fresh port.
  const Handled a2 = handle(hs, kOpenRequest);
  EXPECT_EQ(hs.session_count(), 3u);
  EXPECT_EQ(a2.o.printer_port, 0x24);
  EXPECT_EQ(hs.find(kHostMac, 3)->printer_port, 0x24);

  // A stale close (printer port 0x21) does not end the newer session, but is answered.
  const Handled stale = handle(hs, kCloseRequest);
  EXPECT_FALSE(stale.o.session_removed);
  EXPECT_EQ(stale.o.answer, Answer::kCloseReply);
  EXPECT_TRUE(hs.find(kHostMac, 3).has_value());
  const Handled fresh = handle(hs, request(kCloseRequest, {0xC4, 0x24, 0xFF, 3, 0, 1, 0, 1}));
  EXPECT_TRUE(fresh.o.session_removed);
  EXPECT_EQ(fresh.reply[37], 0x24);
  EXPECT_FALSE(hs.find(kHostMac, 3).has_value());
}

TEST(BoardHandshake, PrinterPortsWrapPastZeroAndSkipPortsInUse) {
  Handshake hs(kBoardMac, kBoardIp, 255);
  EXPECT_EQ(handle(hs, request(kOpenRequest, {0xC4, 0, 0, 1, 0, 1, 0, 2})).o.printer_port, 255);
  EXPECT_EQ(handle(hs, request(kOpenRequest, {0xC4, 0, 0, 2, 0, 1, 0, 2})).o.printer_port, 1);
  // 253 more sessions take every remaining port; the next open finds none.
  for (int port = 3; port <= 255; ++port)
    ASSERT_EQ(handle(hs, request(kOpenRequest, {0xC4, 0, 0, static_cast<std::uint8_t>(port), 0, 1, 0, 2},
                                 0x09)).o.answer,
              Answer::kOpenReply);
  EXPECT_EQ(hs.session_count(), 255u);
  const Handled full = handle(hs, request(kOpenRequest, {0xC4, 0, 0, 9, 0, 1, 0, 2}, 0x0A));
  EXPECT_EQ(full.o.note, Note::kNoFreePort);
  EXPECT_TRUE(full.reply.empty());
  // Closing one frees its port for the next open.
  ASSERT_TRUE(handle(hs, request(kCloseRequest, {0xC4, 255, 0xFF, 1, 0, 1, 0, 1})).o.session_removed);
  EXPECT_EQ(handle(hs, request(kOpenRequest, {0xC4, 0, 0, 9, 0, 1, 0, 2}, 0x0A)).o.printer_port, 255);
}

TEST(BoardHandshake, FramesThatAreNotAnswered) {
  struct Case {
    const char* name;
    Bytes frame;
    FrameKind kind;
    Note note;
  };
  Bytes other_ip = kOpenRequest;
  other_ip[33] = 0x1A;  // 192.168.1.26, checksum one lower
  other_ip[25] = 0xBF;
  Bytes bad_sum = kOpenRequest;
  bad_sum[24] = 0x00;
  const Case cases[] = {
      {"open with host port 0", request(kOpenRequest, {0xC4, 0, 0, 0, 0, 1, 0, 2}), FrameKind::kOpenRequest,
       Note::kBadHostPort},
      {"open for another address", other_ip, FrameKind::kOpenRequest, Note::kNotForThisIp},
      {"command message", request(kOpenRequest, {0x81, 0x21, 1, 3, 0, 1, 1, 0}), FrameKind::kOther,
       Note::kNotHandled},
      {"close flag without tag 0xFF", request(kCloseRequest, {0xC4, 0x21, 0x05, 3, 0, 1, 0, 1}),
       FrameKind::kOther, Note::kNotHandled},
      {"bad checksum", bad_sum, FrameKind::kInvalid, Note::kInvalidFrame},
      {"runt", Bytes(kOpenRequest.begin(), kOpenRequest.begin() + 30), FrameKind::kInvalid, Note::kInvalidFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake hs(kBoardMac, kBoardIp);
    const Handled r = handle(hs, c.frame);
    EXPECT_EQ(r.o.kind, c.kind);
    EXPECT_EQ(r.o.note, c.note);
    EXPECT_EQ(r.o.answer, Answer::kNone);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(hs.session_count(), 0u);
  }
}

TEST(BoardHandshake, AddressedToUs) {
  Handshake hs(kBoardMac, kBoardIp);
  EXPECT_TRUE(hs.addressed_to_us(kOpenRequest));
  Bytes bcast = kOpenRequest;
  std::fill(bcast.begin(), bcast.begin() + 6, 0xFF);
  EXPECT_TRUE(hs.addressed_to_us(bcast));
  Bytes other = kOpenRequest;
  other[5] = 0x03;
  EXPECT_FALSE(hs.addressed_to_us(other));
  EXPECT_FALSE(hs.addressed_to_us(Bytes{0x02, 0, 0, 0, 0}));
  // The namespace's own stack answers our MAC too: ARP and ICMP are not ours.
  Bytes arp = kOpenRequest;
  arp[13] = 0x06;
  EXPECT_FALSE(hs.addressed_to_us(arp));
  Bytes icmp = kOpenRequest;
  icmp[23] = 1;
  EXPECT_FALSE(hs.addressed_to_us(icmp));
  // Too short to tell: taken, and then found invalid.
  EXPECT_TRUE(hs.addressed_to_us(Bytes(kOpenRequest.begin(), kOpenRequest.begin() + 20)));
}

}  // namespace
}  // namespace palvor::board
