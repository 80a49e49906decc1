// Frame layout (golden bytes written out by hand), the IPv4 header checksum, the
// acceptance rules for frames from the printer, and tag / message-id allocation.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "link/frame_format.h"
#include "link/id_table.h"

namespace palvor::link {
namespace {

// 02:00:00:00:00:BC and 02:00:00:00:00:19, first octet in the low byte.
constexpr std::uint64_t kHostMac = 0xBC0000000002ull;
constexpr std::uint64_t kPrinterMac = 0x190000000002ull;
// 192.168.1.188 and 192.168.1.25 as they lie in memory (first octet lowest).
constexpr std::uint32_t kHostIp = 0xBC01A8C0u;
constexpr std::uint32_t kPrinterIp = 0x1901A8C0u;

// Open request of host port 1. Checksum by hand: 4500 + 002E + 0000 + C000 + 80E9
// + C0A8 + 01BC + C0A8 + 0119 = 0x30A3C, folded 0x0A3F, complemented 0xF5C0.
const std::array<std::uint8_t, 60> kOpenRequest = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x19,  // printer MAC
    0x02, 0x00, 0x00, 0x00, 0x00, 0xBC,  // host MAC
    0x08, 0x00,                          // IPv4
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0xBC,              // 192.168.1.188
    0xC0, 0xA8, 0x01, 0x19,              // 192.168.1.25
    0xC4, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02,  // p0..p7
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Close request of the same session after the printer gave port 7.
const std::array<std::uint8_t, 60> kCloseRequest = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x19, 0x02, 0x00, 0x00, 0x00, 0x00, 0xBC, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0xBC, 0xC0, 0xA8, 0x01, 0x19,
    0xC4, 0x07, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x01,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::array<std::uint8_t, kFrameBytes> Template(std::uint8_t host_port) {
  std::array<std::uint8_t, kFrameBytes> f;
  f.fill(0xAA);  // the template must overwrite everything it relies on
  WriteFrameTemplate(FrameSpan(f), kHostMac, kPrinterMac, kHostIp, kPrinterIp, host_port);
  return f;
}

TEST(FrameFormat, OpenAndCloseRequestsMatchGoldenBytes) {
  auto f = Template(1);
  BuildOpenRequest(FrameSpan(f));
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 60),
            std::vector<std::uint8_t>(kOpenRequest.begin(), kOpenRequest.end()));

  SetPrinterPort(FrameSpan(f), 7);
  f[fo::kP4] = 0x55;  // leftovers of an earlier message are overwritten
  f[50] = 0x66;
  BuildCloseRequest(FrameSpan(f));
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 60),
            std::vector<std::uint8_t>(kCloseRequest.begin(), kCloseRequest.end()));
}

TEST(FrameFormat, ChecksumFollowsTheTotalLength) {
  auto f = Template(1);
  SetTotalLength(FrameSpan(f), kFullTotalLength);  // 0x30A3C - 0x2E + 0x5DC = 0x30FEA -> 0xF012
  EXPECT_EQ(f[16], 0x05);
  EXPECT_EQ(f[17], 0xDC);
  EXPECT_EQ(f[24], 0xF0);
  EXPECT_EQ(f[25], 0x12);
  SetTotalLength(FrameSpan(f), kControlTotalLength);
  EXPECT_EQ(GetU16BE(&f[24]), 0xF5C0);
  // A receiver summing the whole header including the checksum gets 0xFFFF.
  std::uint32_t sum = 0;
  for (int i = 14; i < 34; i += 2) sum += GetU16BE(&f[i]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
}

TEST(FrameFormat, Ipv4ChecksumOfAPublishedHeader) {
  // A header often used to show the computation; its checksum is 0xB861.
  const std::uint8_t hdr[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  EXPECT_EQ(Ipv4HeaderChecksum(hdr), 0xB861);
}

// A reply from the printer to host port 1 with the given session header.
std::vector<std::uint8_t> Reply(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                                std::uint8_t p7, std::size_t len = 60) {
  std::vector<std::uint8_t> f(std::max<std::size_t>(len, 60), 0);
  PutMac(&f[0], kHostMac);
  PutMac(&f[6], kPrinterMac);
  PutU16BE(&f[12], 0x0800);
  f[14] = 0x45;
  PutU16BE(&f[16], kControlTotalLength);
  f[20] = 0xC0;
  f[22] = 0x80;
  f[23] = kIpProtocol;
  f[34] = p0;
  f[35] = p1;
  f[36] = p2;
  f[37] = p3;
  f[39] = 1;
  f[41] = p7;
  f.resize(len);
  return f;
}

TEST(AcceptFrame, Table) {
  using F = std::vector<std::uint8_t>;
  const auto with = [](F f, std::size_t at, std::uint8_t v) {
    f[at] = v;
    return f;
  };
  Acceptance open{kHostMac, 1, 0, Expect::OpenReply, 0};
  Acceptance close{kHostMac, 1, 7, Expect::CloseReply, 0};
  Acceptance ack{kHostMac, 1, 7, Expect::Ack, 42};
  Acceptance frag{kHostMac, 1, 7, Expect::Fragment, 0};

  const F open_reply = Reply(0x04, 1, 0, 7, 0x12);
  const F close_reply = Reply(0x04, 1, 0xFF, 7, 0x11);
  const F ack_reply = Reply(0x04, 1, 42, 7, 0x10);
  F fragment = Reply(0x39, 1, 9, 7, 0x00, 100);
  PutU16BE(&fragment[16], 86);  // 28 + 58 data bytes: the frame holds 14 + 86 = 100

  struct Case {
    const char* name;
    F frame;
    Acceptance rule;
    bool want;
  } cases[] = {
      {"open reply", open_reply, open, true},
      {"open reply, other class bits set", Reply(0x3C, 1, 0, 7, 0xF6), open, true},
      {"open reply with p3 = 0", with(open_reply, 37, 0), open, false},
      {"open reply to another MAC", with(open_reply, 5, 0xBD), open, false},
      {"open reply to another host port", with(open_reply, 35, 2), open, false},
      {"open reply of another protocol", with(open_reply, 23, 6), open, false},
      {"open reply without flag 0x80", with(open_reply, 20, 0x40), open, false},
      {"open reply with a fragment's frame type", with(open_reply, 34, 0x01), open, false},
      {"close reply taken as open reply", close_reply, open, false},
      {"our own open request echoed", with(open_reply, 34, 0xC4), open, false},
      {"open reply cut to 59 bytes", F(open_reply.begin(), open_reply.begin() + 59), open, false},
      {"open reply of 14 bytes", F(open_reply.begin(), open_reply.begin() + 14), open, false},
      {"close reply", close_reply, close, true},
      {"close reply from another printer port", with(close_reply, 37, 8), close, false},
      {"acknowledgement", ack_reply, ack, true},
      {"acknowledgement of another tag", with(ack_reply, 36, 41), ack, false},
      {"acknowledgement taken as close reply", ack_reply, close, false},
      {"fragment", fragment, frag, true},
      {"fragment with tag 0", with(fragment, 36, 0), frag, false},
      {"fragment with tag 255", with(fragment, 36, 0xFF), frag, false},
      {"fragment of a control class", with(fragment, 34, 0x04), frag, false},
      {"fragment of 42 bytes with length 28 (no data)", [] {
         F f = Reply(0x01, 1, 9, 7, 0, 42);
         PutU16BE(&f[16], 28);
         return f;
       }(), frag, false},
      {"fragment of 43 bytes with length 29", [] {
         F f = Reply(0x01, 1, 9, 7, 0, 43);
         PutU16BE(&f[16], 29);
         return f;
       }(), frag, true},
      {"full fragment of 1514 bytes with length 1500", [] {
         F f = Reply(0x01, 1, 9, 7, 0, 1514);
         PutU16BE(&f[16], 1500);
         return f;
       }(), frag, true},
      {"fragment of 41 bytes", F(fragment.begin(), fragment.begin() + 41), frag, false},
      {"fragment longer than captured", F(fragment.begin(), fragment.begin() + 99), frag, false},
      {"fragment with length below 28", [&] {
         F f = fragment;
         PutU16BE(&f[16], 27);
         return f;
       }(), frag, false},
      {"fragment with length above 1500", [&] {
         F f = fragment;
         f.resize(1600);
         PutU16BE(&f[16], 1501);
         return f;
       }(), frag, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AcceptFrame(c.frame.data(), c.frame.size(), c.rule), c.want) << c.name;
  EXPECT_FALSE(AcceptFrame(nullptr, 60, open));
}

template <class Table, std::size_t N>
void CheckAllocation() {
  using V = decltype(Table().Allocate());
  Table t;
  // Values 1..N in turn, then 1 again.
  for (std::size_t i = 1; i <= N; ++i) {
    const V v = t.Allocate();
    ASSERT_EQ(v, static_cast<V>(i));
    t.Release(v);
    EXPECT_EQ(t.Last(), v);
  }
  EXPECT_EQ(t.Allocate(), 1);

  // Exhaustion: with every value in use there is none.
  t.Reset();
  for (std::size_t i = 1; i <= N; ++i) ASSERT_EQ(t.Allocate(), static_cast<V>(i));
  const std::size_t cursor = t.Cursor();
  EXPECT_EQ(t.Allocate(), 0);
  EXPECT_EQ(t.Cursor(), cursor);

  // The value released last is refused once; the next allocation moves on.
  t.Release(20);
  t.Release(10);
  EXPECT_EQ(t.Allocate(), 0);   // reaches 10, the last released
  EXPECT_EQ(t.Allocate(), 20);  // and then takes the following free entry
  EXPECT_TRUE(t.InUse(20));
  EXPECT_FALSE(t.InUse(10));
  // Out-of-range releases are ignored.
  t.Release(0);
  t.Release(static_cast<V>(N + 1));
  EXPECT_EQ(t.Last(), 10);
}

TEST(IdTable, TagsOneTo254) { CheckAllocation<TagTable, 254>(); }
TEST(IdTable, MessageIdsOneTo32767) { CheckAllocation<MessageIdTable, 32767>(); }

TEST(IdTable, TagCursorSkipsTagsInUse) {
  TagTable t;
  EXPECT_EQ(t.Allocate(), 1);
  EXPECT_EQ(t.Allocate(), 2);
  t.Release(1);
  EXPECT_EQ(t.Allocate(), 3);  // the cursor moves on; 1 is not reused at once
  for (int v = 4; v <= 254; ++v) ASSERT_EQ(t.Allocate(), v);
  EXPECT_EQ(t.Allocate(), 0);  // wraps to entry 0: tag 1 is the one released last
  t.Release(2);
  EXPECT_EQ(t.Allocate(), 0);  // the cursor is at tag 2, now the one released last
  EXPECT_EQ(t.Allocate(), 1);  // round again: 1 is free and no longer the last
}

}  // namespace
}  // namespace palvor::link
