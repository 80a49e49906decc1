// The board's frame codec against frames written out byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <vector>

#include "board/board_frames.h"

namespace palvor::board {
namespace {

// Open request from 02:00:00:00:00:01 / 192.168.1.188, host port 3, to the board
// 02:00:00:00:00:02 / 192.168.1.25. Checksum worked out by hand: 0xF5C0.
const std::vector<std::uint8_t> kOpenRequest = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x02,              // destination MAC
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01,              // source MAC
    0x08, 0x00,                                      // EtherType
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00,  // IPv4: total length 46, flags C0 00
    0x80, 0xE9, 0xF5, 0xC0,                          // TTL, protocol 233, checksum
    0xC0, 0xA8, 0x01, 0xBC, 0xC0, 0xA8, 0x01, 0x19,  // 192.168.1.188 -> 192.168.1.25
    0xC4, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02,  // p0..p7
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr Mac kHostMac = 0x0100'0000'0002ull;   // 02:00:00:00:00:01
constexpr Mac kBoardMac = 0x0200'0000'0002ull;  // 02:00:00:00:00:02
constexpr Ipv4 kHostIp = 0xC0A801BC;
constexpr Ipv4 kBoardIp = 0xC0A80119;

TEST(BoardFrames, DecodesTheOpenRequest) {
  ASSERT_EQ(kOpenRequest.size(), kControlFrameLen);
  FrameView f;
  ASSERT_EQ(parse_frame(kOpenRequest, &f), ParseError::kNone);
  EXPECT_EQ(f.dst_mac, kBoardMac);
  EXPECT_EQ(f.src_mac, kHostMac);
  EXPECT_EQ(f.src_ip, kHostIp);
  EXPECT_EQ(f.dst_ip, kBoardIp);
  EXPECT_EQ(f.ip_total_len, 46);
  EXPECT_EQ(f.ip_flags, 0xC0);
  EXPECT_EQ(f.session, (SessionHeader{0xC4, 0, 0, 3, 0, 1, 0x0200}));
  EXPECT_EQ(f.session.control_flags(), kFlagOpenRequest);
  EXPECT_EQ(f.payload.size(), 18u);
}

TEST(BoardFrames, BuildsTheSameBytes) {
  std::array<std::uint8_t, kMaxFrameLen> out{};
  out.fill(0xEE);  // pad bytes must be cleared, not left over
  const std::size_t n = build_control_frame(
      out, FrameAddress{kBoardMac, kHostMac, kHostIp, kBoardIp},
      SessionHeader::control(0xC4, 0, 0, 3, kFlagOpenRequest));
  ASSERT_EQ(n, kControlFrameLen);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 60), kOpenRequest);
  EXPECT_EQ(build_control_frame(std::span<std::uint8_t>(out.data(), 59), FrameAddress{}, SessionHeader{}), 0u);
}

TEST(BoardFrames, SessionHeaderFieldsAreLittleEndian) {
  const std::array<std::uint8_t, 8> raw = {0x82, 0x21, 0x07, 0x03, 0x10, 0x32, 0x54, 0x76};
  const SessionHeader h = decode_session_header(raw);
  EXPECT_EQ(h.message_id, 0x7654);
  EXPECT_EQ(h.control_flags(), 0x76);
  EXPECT_EQ(h.data_offset(), 0x76543210u);
  std::array<std::uint8_t, 8> back{};
  encode_session_header(h, back);
  EXPECT_EQ(back, raw);
}

TEST(BoardFrames, FullFragmentFrameAndTrailingBytes) {
  // A 1514-byte frame carries 1472 payload bytes; a 60-byte frame captured with
  // 4 more bytes (a trailer) still has only the 18 bytes its IPv4 length gives.
  std::vector<std::uint8_t> big(kMaxFrameLen, 0x5A);
  ASSERT_EQ(build_frame_headers(big, FrameAddress{kBoardMac, kHostMac, kHostIp, kBoardIp},
                                SessionHeader{0x81, 0x21, 1, 3, 0, 2, 7}, 1500),
            kMaxFrameLen);
  FrameView f;
  ASSERT_EQ(parse_frame(big, &f), ParseError::kNone);
  EXPECT_EQ(f.payload.size(), 1472u);
  EXPECT_EQ(f.payload[0], 0x5A);
  EXPECT_EQ(big[16], 0x05);  // 1500 = 0x05DC, big-endian
  EXPECT_EQ(big[17], 0xDC);

  std::vector<std::uint8_t> trailer = kOpenRequest;
  trailer.insert(trailer.end(), {1, 2, 3, 4});
  ASSERT_EQ(parse_frame(trailer, &f), ParseError::kNone);
  EXPECT_EQ(f.payload.size(), 18u);

  EXPECT_EQ(build_frame_headers(big, FrameAddress{}, SessionHeader{}, 27), 0u);
  EXPECT_EQ(build_frame_headers(big, FrameAddress{}, SessionHeader{}, 1501), 0u);
}

TEST(BoardFrames, RejectsBrokenFramesBeforeReadingPastThem) {
  struct Case {
    const char* name;
    std::size_t keep;         // bytes of the frame kept
    std::size_t at;           // byte changed (ignored when keep cuts the frame)
    std::uint8_t value;
    ParseError expect;
  };
  const Case cases[] = {
      {"empty", 0, 0, 0, ParseError::kTooShort},
      {"41 bytes", 41, 0, 0, ParseError::kTooShort},
      {"IPv6 EtherType", 60, 12, 0x86, ParseError::kNotIpv4},
      {"IPv4 options", 60, 14, 0x46, ParseError::kBadIpHeader},
      {"TCP", 60, 23, 6, ParseError::kNotOurProtocol},
      {"total length 27", 60, 17, 27, ParseError::kBadTotalLength},
      {"total length past the capture", 60, 17, 47, ParseError::kBadTotalLength},
      {"truncated capture", 59, 0, 0x02, ParseError::kBadTotalLength},
      {"checksum off by one", 60, 25, 0xC1, ParseError::kBadChecksum},
      {"address changed, checksum not", 60, 29, 0xBD, ParseError::kBadChecksum},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> f(kOpenRequest.begin(), kOpenRequest.begin() + c.keep);
    if (c.at < f.size()) f[c.at] = c.value;
    FrameView v;
    EXPECT_EQ(parse_frame(f, &v), c.expect) << c.name;
  }
}

TEST(BoardFrames, ChecksumOfKnownHeaders) {
  // The header above with its checksum field zeroed sums to 0xF5C0; with the
  // field filled, the sum over the header is 0.
  std::array<std::uint8_t, 20> h{};
  std::copy(kOpenRequest.begin() + 14, kOpenRequest.begin() + 34, h.begin());
  EXPECT_EQ(ipv4_header_sum(h), 0);
  h[10] = h[11] = 0;
  EXPECT_EQ(ipv4_header_sum(h), 0xF5C0);
  // Carries fold back in: all 0xFF bytes sum to 0xFFFF, complement 0.
  h.fill(0xFF);
  EXPECT_EQ(ipv4_header_sum(h), 0);
}

TEST(BoardFrames, MacOrderIsFirstOctetLowest) {
  std::array<std::uint8_t, 6> b{};
  put_mac(b, 0x0605'0403'0201ull);
  EXPECT_EQ(b, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(get_mac(b), 0x0605'0403'0201ull);
  EXPECT_EQ(peek_dst_mac(std::span<const std::uint8_t>(kOpenRequest.data(), 5)), 0u);
}

TEST(BoardFrames, SessionHeaderText) {
  std::vector<std::uint8_t> f(60, 0);
  const std::uint8_t p[8] = {0x81, 0x00, 0x05, 0xAB, 0x0F, 0x10, 0xFF, 0x7E};
  std::copy(std::begin(p), std::end(p), f.begin() + 34);
  EXPECT_EQ(session_header_text(f), "81 00 05 AB 0F 10 FF 7E");
  f.resize(42);
  EXPECT_EQ(session_header_text(f), "81 00 05 AB 0F 10 FF 7E");
  f.resize(41);
  EXPECT_EQ(session_header_text(f), "-");
}

}  // namespace
}  // namespace palvor::board
