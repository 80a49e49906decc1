// The board's fragment code: the layout of a message of n bytes, fragment frames
// against bytes written out by hand, and reassembly (order, copies, resends, bad
// fragments, limits).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "board/board_fragments.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Mac kHostMac = 0x0100'0000'0002ull;   // 02:00:00:00:00:01
constexpr Mac kBoardMac = 0x0200'0000'0002ull;  // 02:00:00:00:00:02
constexpr Ipv4 kHostIp = 0xC0A801BC;
constexpr Ipv4 kBoardIp = 0xC0A80119;
const FrameAddress kToHost{kHostMac, kBoardMac, kBoardIp, kHostIp};

TEST(BoardFragments, LayoutOfAMessage) {
  const struct {
    std::uint64_t n;
    std::uint32_t count, last, padded;
  } cases[] = {
      {0, 1, 0, 18},          {1, 1, 1, 18},         {17, 1, 17, 18},         {18, 1, 18, 18},
      {19, 1, 19, 20},        {1471, 1, 1471, 1472}, {1472, 1, 1472, 1472},   {1473, 2, 1, 18},
      {1476, 2, 4, 18},       {1491, 2, 19, 20},     {2944, 2, 1472, 1472},   {375360, 255, 1472, 1472},
      {375361, 256, 1, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const FragmentLayout l = fragment_layout(c.n);
    EXPECT_EQ(l.count, c.count);
    EXPECT_EQ(l.last_data, c.last);
    EXPECT_EQ(l.last_padded, c.padded);
  }
}

// The last fragment (index 2 of 3) of a message from the board, 19 data bytes
// padded to 20: total length 48, checksum 0xF5BE worked out by hand.
const Bytes kLastFragment = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00,  // MACs, EtherType
    0x45, 0x00, 0x00, 0x30, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xBE,              // IPv4
    0xC0, 0xA8, 0x01, 0x19, 0xC0, 0xA8, 0x01, 0xBC,
    0x01, 0x03, 0x05, 0x21, 0x02, 0x03, 0x34, 0x12,  // p0 = 1, host port 3, tag 5, port 0x21, 2 of 3, id 0x1234
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
    0x11, 0x12, 0x13, 0x00};  // 19 bytes and one pad byte

TEST(BoardFragments, BuildsAShortLastFragment) {
  Bytes data(19);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  std::array<std::uint8_t, kMaxFrameLen> out{};
  out.fill(0xEE);  // the pad byte must be written, not left over
  const SessionHeader h{kTypeMessage, 3, 5, 0x21, 2, 3, 0x1234};
  const std::size_t n = build_fragment(out, kToHost, h, data, true);
  ASSERT_EQ(n, kLastFragment.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), kLastFragment);

  // Not the last: exactly 1,472 bytes, total length 1500 (0x05DC), checksum 0xF012.
  EXPECT_EQ(build_fragment(out, kToHost, h, data, false), 0u);
  const Bytes full(kFragmentBytes, 0x5A);
  ASSERT_EQ(build_fragment(out, kToHost, h, full, false), kMaxFrameLen);
  EXPECT_EQ(out[16], 0x05);
  EXPECT_EQ(out[17], 0xDC);
  EXPECT_EQ(out[24], 0xF0);
  EXPECT_EQ(out[25], 0x12);
  EXPECT_EQ(build_fragment(out, kToHost, h, Bytes(kFragmentBytes + 1), true), 0u);
  EXPECT_EQ(build_fragment(std::span<std::uint8_t>(out.data(), 61), kToHost, h, data, true), 0u);
}

TEST(BoardFragments, MessageFrames) {
  const MessageAddress to{kToHost, 3, 0x21};
  Bytes m(3000);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7);
  const auto frames = build_message_frames(to, 9, 0x0102, m);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].size(), 1514u);
  EXPECT_EQ(frames[1].size(), 1514u);
  EXPECT_EQ(frames[2].size(), 42u + 56u);  // 3000 - 2944 = 56 bytes: even, no pad
  Bytes joined;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    FrameView v;
    ASSERT_EQ(parse_frame(frames[i], &v), ParseError::kNone);
    EXPECT_EQ(v.session, (SessionHeader{kTypeMessage, 3, 9, 0x21, static_cast<std::uint8_t>(i), 3, 0x0102}));
    EXPECT_EQ(v.ip_flags & 0x80, 0x80);
    joined.insert(joined.end(), v.payload.begin(), v.payload.end());
  }
  EXPECT_EQ(joined, m);

  const auto empty = build_message_frames(to, 9, 1, Bytes{});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].size(), 60u);  // 18 pad bytes
  EXPECT_EQ(build_message_frames(to, 9, 1, Bytes(kMaxMessageBytes)).size(), 255u);
  EXPECT_TRUE(build_message_frames(to, 9, 1, Bytes(kMaxMessageBytes + 1)).empty());
}

// Fragments as the host sends them: full ones of 1,472 bytes, the last padded.
struct HostMessage {
  std::uint8_t type = kTypeCommand, tag = 4;
  std::uint16_t id = 100;
  Bytes bytes;

  std::uint8_t count() const { return static_cast<std::uint8_t>(fragment_layout(bytes.size()).count); }
  Bytes data(std::uint8_t i) const {
    const FragmentLayout l = fragment_layout(bytes.size());
    const std::size_t at = std::size_t{i} * kFragmentBytes;
    const bool last = i + 1u == l.count;
    Bytes d(bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + (last ? l.last_data : kFragmentBytes)));
    if (last) d.resize(l.last_padded, 0);
    return d;
  }
  AddResult add(Reassembler& r, std::uint8_t i, Clock::time_point t = Clock::now()) const {
    const Bytes d = data(i);
    return r.add(FragmentIn{kHostMac, 3, type, tag, id, i, count(), d}, t);
  }
};

Bytes numbered(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  return b;
}

TEST(BoardReassembly, InAnyOrderWithCopies) {
  Reassembler r;
  const HostMessage m{kTypeCommand, 4, 100, numbered(3001)};  // 3 fragments, last 57 -> 58
  EXPECT_EQ(m.add(r, 2).status, FragmentStatus::kTaken);
  EXPECT_EQ(m.add(r, 0).status, FragmentStatus::kTaken);
  EXPECT_EQ(m.add(r, 2).status, FragmentStatus::kDuplicate);
  EXPECT_EQ(r.partial_count(), 1u);
  const AddResult done = m.add(r, 1);
  ASSERT_EQ(done.status, FragmentStatus::kComplete);
  EXPECT_FALSE(done.repeat);
  Bytes want = m.bytes;
  want.push_back(0);  // the host's pad byte
  EXPECT_EQ(done.message, want);
  EXPECT_EQ(r.partial_count(), 0u);

  // A copy of a fragment after completion is not a new message; a whole copy
  // (the host's resend, same tag and id) completes as a repeat, without bytes.
  EXPECT_EQ(m.add(r, 1).status, FragmentStatus::kTaken);
  EXPECT_EQ(m.add(r, 1).status, FragmentStatus::kDuplicate);
  EXPECT_EQ(m.add(r, 0).status, FragmentStatus::kTaken);
  const AddResult again = m.add(r, 2);
  EXPECT_EQ(again.status, FragmentStatus::kComplete);
  EXPECT_TRUE(again.repeat);
  EXPECT_TRUE(again.message.empty());

  // A single-fragment message repeats at each copy; another type on the same tag is apart.
  const HostMessage one{kTypeSwathCommand, 4, 101, numbered(1408)};
  EXPECT_FALSE(one.add(r, 0).repeat);
  EXPECT_TRUE(one.add(r, 0).repeat);
  EXPECT_TRUE(one.add(r, 0).repeat);
}

TEST(BoardReassembly, ANewIdOnTheTagReplacesAnUnfinishedMessage) {
  Reassembler r;
  HostMessage a{kTypeCommand, 7, 200, numbered(3000)};
  HostMessage b{kTypeCommand, 7, 201, numbered(1500)};
  a.add(r, 0);
  EXPECT_EQ(b.add(r, 0).status, FragmentStatus::kTaken);
  EXPECT_EQ(r.given_up(), 1u);
  EXPECT_EQ(a.add(r, 1).status, FragmentStatus::kTaken);  // a's rest starts afresh, displacing b
  EXPECT_EQ(r.given_up(), 2u);
  // c displaces a's partial; once complete it leaves only a marker, which the
  // next message on the tag replaces without giving anything up.
  const AddResult c = HostMessage{kTypeCommand, 7, 202, numbered(10)}.add(r, 0);
  EXPECT_EQ(c.status, FragmentStatus::kComplete);
  EXPECT_EQ(r.given_up(), 3u);
  HostMessage{kTypeCommand, 7, 203, numbered(10)}.add(r, 0);
  EXPECT_EQ(r.given_up(), 3u);
}

TEST(BoardReassembly, FragmentsThatBreakTheRules) {
  const Bytes full(kFragmentBytes, 1);
  const struct {
    const char* name;
    std::uint8_t tag, index, count;
    std::uint16_t id;
    std::size_t len;
    FragmentFault fault;
  } cases[] = {
      {"count 0", 4, 0, 0, 9, 18, FragmentFault::kZeroCount},
      {"index past the count", 4, 2, 2, 9, 18, FragmentFault::kIndexPastEnd},
      {"id 0", 4, 0, 1, 0, 18, FragmentFault::kZeroId},
      {"tag 0", 0, 0, 1, 9, 18, FragmentFault::kBadTag},
      {"tag 255", 255, 0, 1, 9, 18, FragmentFault::kBadTag},
      {"short middle fragment", 4, 0, 2, 9, 1000, FragmentFault::kShortFragment},
      {"last below 18", 4, 0, 1, 9, 16, FragmentFault::kBadLastLength},
      {"last odd", 4, 0, 1, 9, 19, FragmentFault::kBadLastLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler r;
    const Bytes d(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.len));
    const AddResult a = r.add(FragmentIn{kHostMac, 3, kTypeCommand, c.tag, c.id, c.index, c.count, d}, Clock::now());
    EXPECT_EQ(a.status, FragmentStatus::kBad);
    EXPECT_EQ(a.fault, c.fault);
    EXPECT_EQ(r.partial_count(), 0u);
  }
  Reassembler r;
  r.add(FragmentIn{kHostMac, 3, kTypeCommand, 4, 9, 0, 3, full}, Clock::now());
  const AddResult changed = r.add(FragmentIn{kHostMac, 3, kTypeCommand, 4, 9, 1, 2, full}, Clock::now());
  EXPECT_EQ(changed.fault, FragmentFault::kCountChanged);
}

TEST(BoardReassembly, IdlePartialsExpireAndTheirNumberIsCapped) {
  Reassembler r(3, 2000ms);
  const auto t0 = Clock::now();
  for (std::uint8_t tag = 1; tag <= 5; ++tag)
    HostMessage{kTypeCommand, tag, 50, numbered(3000)}.add(r, 0, t0 + std::chrono::milliseconds(tag));
  EXPECT_EQ(r.partial_count(), 3u);  // the two oldest gave way
  EXPECT_EQ(r.given_up(), 2u);
  // Tag 5 is touched again later; the others expire first.
  HostMessage{kTypeCommand, 5, 50, numbered(3000)}.add(r, 1, t0 + 1500ms);
  EXPECT_EQ(r.expire(t0 + 2000ms), 0u);
  EXPECT_EQ(r.expire(t0 + 2100ms), 2u);
  EXPECT_EQ(r.partial_count(), 1u);
  r.drop_session(kHostMac, 3);
  EXPECT_EQ(r.partial_count(), 0u);
}

}  // namespace
}  // namespace palvor::board
