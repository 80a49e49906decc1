// The board's own frame codec: Ethernet II + IPv4 (protocol 233) + the 8-byte
// session header, decoded from and encoded into caller-owned byte spans with
// explicit big-endian (IPv4) and little-endian (session header) field access.
// It shares nothing with the host side's codec on purpose, so that a misreading
// on one side shows up as a failure on the other. Every length is checked before
// a byte is read.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace palvor::board {

inline constexpr std::size_t kEthHeaderLen = 14;
inline constexpr std::size_t kIpHeaderLen = 20;
inline constexpr std::size_t kSessionHeaderLen = 8;
inline constexpr std::size_t kHeadersLen = kEthHeaderLen + kIpHeaderLen + kSessionHeaderLen;  // 42
inline constexpr std::size_t kControlFrameLen = 60;
inline constexpr std::size_t kMaxFrameLen = 1514;
inline constexpr std::uint16_t kControlIpTotalLen = 46;
static_assert(kHeadersLen == 42);
static_assert(kEthHeaderLen + kControlIpTotalLen == kControlFrameLen);

inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr std::uint8_t kIpVersionIhl = 0x45;
inline constexpr std::uint8_t kIpFlagsByte = 0xC0;  // flags and fragment offset: C0 00
inline constexpr std::uint8_t kIpTtl = 0x80;
inline constexpr std::uint8_t kProtocol = 233;

// Frame offsets.
inline constexpr std::size_t kOffDstMac = 0;
inline constexpr std::size_t kOffSrcMac = 6;
inline constexpr std::size_t kOffEtherType = 12;
inline constexpr std::size_t kOffIp = 14;
inline constexpr std::size_t kOffIpTotalLen = 16;
inline constexpr std::size_t kOffIpFlags = 20;
inline constexpr std::size_t kOffIpProtocol = 23;
inline constexpr std::size_t kOffIpChecksum = 24;
inline constexpr std::size_t kOffSrcIp = 26;
inline constexpr std::size_t kOffDstIp = 30;
inline constexpr std::size_t kOffSession = 34;
inline constexpr std::size_t kOffPayload = 42;

// Session header values of the handshakes.
inline constexpr std::uint8_t kTypeControl = 0xC4;      // host control frame
inline constexpr std::uint8_t kTypeReply = 0x04;        // control reply: (p0 & 0xC7) == 4
inline constexpr std::uint8_t kFlagOpenRequest = 0x02;  // p7 of the open request
inline constexpr std::uint8_t kFlagCloseRequest = 0x01; // p7 of the close request
inline constexpr std::uint8_t kFlagOpenReply = 0x12;    // (p7 & 0x13) == 0x12
inline constexpr std::uint8_t kFlagCloseReply = 0x11;   // (p7 & 0x13) == 0x11
inline constexpr std::uint8_t kFlagAck = 0x10;          // (p7 & 0x13) == 0x10
inline constexpr std::uint8_t kCloseTag = 0xFF;         // p2 of the close request

// Message and data frames.
inline constexpr std::uint8_t kTypeCommand = 0x81;       // host: fragment of a command message
inline constexpr std::uint8_t kTypeSwathCommand = 0xC1;  // host: fragment of a swath command message
inline constexpr std::uint8_t kTypeBulk = 0x82;          // host: bulk data, p4..p7 = byte offset / 2
inline constexpr std::uint8_t kTypeMessage = 0x01;       // board: message fragment, (p0 & 0xC7) == 1
inline constexpr std::uint16_t kFullIpTotalLen = 1500;   // a frame with a full fragment

// MACs: first octet in the least significant byte. IPv4: first octet in the most
// significant byte (as the adapter listing gives them).
using Mac = std::uint64_t;
using Ipv4 = std::uint32_t;
inline constexpr Mac kBroadcastMac = 0xFFFF'FFFF'FFFFull;

// Bytes p0..p7 at frame offsets 34..41.
struct SessionHeader {
  std::uint8_t frame_type = 0;    // p0
  std::uint8_t printer_port = 0;  // p1
  std::uint8_t tag = 0;           // p2
  std::uint8_t host_port = 0;     // p3
  std::uint8_t frag_index = 0;    // p4
  std::uint8_t frag_count = 0;    // p5
  std::uint16_t message_id = 0;   // p6 (low) p7 (high)

  std::uint8_t control_flags() const { return static_cast<std::uint8_t>(message_id >> 8); }  // p7
  // Bulk-data frames hold a 32-bit little-endian offset / 2 in p4..p7.
  std::uint32_t data_offset() const {
    return static_cast<std::uint32_t>(frag_index) | static_cast<std::uint32_t>(frag_count) << 8 |
           static_cast<std::uint32_t>(message_id) << 16;
  }
  static SessionHeader control(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                               std::uint8_t p7) {
    return SessionHeader{p0, p1, p2, p3, 0, 1, static_cast<std::uint16_t>(p7 << 8)};
  }
  bool operator==(const SessionHeader&) const = default;
};

void encode_session_header(const SessionHeader& h, std::span<std::uint8_t, kSessionHeaderLen> out);
SessionHeader decode_session_header(std::span<const std::uint8_t, kSessionHeaderLen> in);

enum class ParseError : std::uint8_t {
  kNone,
  kTooShort,        // shorter than the 42 header bytes
  kNotIpv4,         // EtherType is not 0x0800
  kBadIpHeader,     // not version 4 with a 20-byte header
  kNotOurProtocol,  // IPv4 protocol is not 233
  kBadTotalLength,  // total length below 28 or beyond the captured bytes
  kBadChecksum,     // IPv4 header checksum does not verify
};
std::string_view to_string(ParseError e);

// A decoded frame. payload points into the caller's buffer: total length - 28 bytes.
struct FrameView {
  Mac dst_mac = 0;
  Mac src_mac = 0;
  Ipv4 src_ip = 0;
  Ipv4 dst_ip = 0;
  std::uint16_t ip_total_len = 0;
  std::uint8_t ip_flags = 0;  // frame offset 20
  SessionHeader session;
  std::span<const std::uint8_t> payload;
};

// Reads only the destination MAC (0 when the frame is shorter than 6 bytes).
Mac peek_dst_mac(std::span<const std::uint8_t> frame);

// Decodes and checks a frame. On kNone, *out is filled.
ParseError parse_frame(std::span<const std::uint8_t> frame, FrameView* out);

// RFC 791 header checksum over 20 bytes (the checksum field taken as it stands;
// a header whose field holds the right sum yields 0).
std::uint16_t ipv4_header_sum(std::span<const std::uint8_t, kIpHeaderLen> header);

struct FrameAddress {
  Mac dst_mac = 0;
  Mac src_mac = 0;
  Ipv4 src_ip = 0;
  Ipv4 dst_ip = 0;
};

// Writes a 60-byte control frame (IPv4 total length 46, checksum, 18 zero pad
// bytes) into out. Returns 60, or 0 when out is shorter than 60 bytes.
std::size_t build_control_frame(std::span<std::uint8_t> out, const FrameAddress& addr,
                                const SessionHeader& h);

// Writes the Ethernet + IPv4 + session headers for an IPv4 total length of
// ip_total_len (28..1500); the payload is the caller's. Returns 14 + ip_total_len,
// or 0 when the length is out of range or out is too short.
std::size_t build_frame_headers(std::span<std::uint8_t> out, const FrameAddress& addr,
                                const SessionHeader& h, std::uint16_t ip_total_len);

// Byte helpers on spans, exposed for the tests and the program's printing.
void put_mac(std::span<std::uint8_t, 6> out, Mac mac);
Mac get_mac(std::span<const std::uint8_t, 6> in);

// The eight session header bytes p0-p7 of a frame as hex ("81 00 05 ..."), "-"
// for a frame too short to hold them: the one way the tools show a header.
std::string session_header_text(std::span<const std::uint8_t> frame);

}  // namespace palvor::board
