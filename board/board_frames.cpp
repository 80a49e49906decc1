// Frame codec of the board: field-by-field encoders and decoders, no struct
// is ever copied onto or off the wire.
#include "board/board_frames.h"

#include <algorithm>

namespace palvor::board {
namespace {

// Reads a big-endian 16-bit field, the byte order of the EtherType and the IPv4 fields. The caller
// must already have checked that off + 1 lies inside the span. For example, bytes 08 00 give
// 0x0800.
std::uint16_t get_be16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] << 8 | b[off + 1]);
}
// Inverse of get_be16: the high byte goes to off and the low byte to off + 1.
void put_be16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v >> 8);
  b[off + 1] = static_cast<std::uint8_t>(v);
}
// Assembles four bytes with the first octet in the most significant byte, the Ipv4 convention of
// the header. For example, bytes C0 A8 00 01 give 0xC0A80001.
Ipv4 get_ip(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<Ipv4>(b[off]) << 24 | static_cast<Ipv4>(b[off + 1]) << 16 |
         static_cast<Ipv4>(b[off + 2]) << 8 | static_cast<Ipv4>(b[off + 3]);
}
// Inverse of get_ip: the most significant byte lands at off.
void put_ip(std::span<std::uint8_t> b, std::size_t off, Ipv4 ip) {
  b[off] = static_cast<std::uint8_t>(ip >> 24);
  b[off + 1] = static_cast<std::uint8_t>(ip >> 16);
  b[off + 2] = static_cast<std::uint8_t>(ip >> 8);
  b[off + 3] = static_cast<std::uint8_t>(ip);
}

}  // namespace

// Writes the least significant byte first, so the first wire octet comes from bits 0..7 and bits
// above 47 are dropped. For example, a Mac of 0x01 writes 01 00 00 00 00 00.
void put_mac(std::span<std::uint8_t, 6> out, Mac mac) {
  for (std::size_t i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(mac >> (8 * i));
}

// Inverse of put_mac: in[0] becomes the least significant byte, so six FF bytes decode to
// kBroadcastMac.
Mac get_mac(std::span<const std::uint8_t, 6> in) {
  Mac m = 0;
  for (std::size_t i = 0; i < 6; ++i) m |= static_cast<Mac>(in[i]) << (8 * i);
  return m;
}

// p0..p5 are single bytes, while message_id is little-endian in p6/p7, unlike the big-endian IPv4
// fields. An id of 0x1234 becomes 34 12, which is why control_flags reads p7 from the high byte.
void encode_session_header(const SessionHeader& h, std::span<std::uint8_t, kSessionHeaderLen> out) {
  out[0] = h.frame_type;
  out[1] = h.printer_port;
  out[2] = h.tag;
  out[3] = h.host_port;
  out[4] = h.frag_index;
  out[5] = h.frag_count;
  out[6] = static_cast<std::uint8_t>(h.message_id);
  out[7] = static_cast<std::uint8_t>(h.message_id >> 8);
}

// Exact inverse of encode_session_header, so a header that is encoded and then decoded compares
// equal to the original.
SessionHeader decode_session_header(std::span<const std::uint8_t, kSessionHeaderLen> in) {
  SessionHeader h;
  h.frame_type = in[0];
  h.printer_port = in[1];
  h.tag = in[2];
  h.host_port = in[3];
  h.frag_index = in[4];
  h.frag_count = in[5];
  h.message_id = static_cast<std::uint16_t>(in[6] | in[7] << 8);
  return h;
}

// The trailing "?" covers any value outside the listed enumerators, for which the switch returns
// nothing.
std::string_view to_string(ParseError e) {
  switch (e) {
    case ParseError::kNone: return "ok";
    case ParseError::kTooShort: return "too short";
    case ParseError::kNotIpv4: return "not IPv4";
    case ParseError::kBadIpHeader: return "bad IPv4 header";
    case ParseError::kNotOurProtocol: return "not protocol 233";
    case ParseError::kBadTotalLength: return "bad IPv4 total length";
    case ParseError::kBadChecksum: return "bad IPv4 checksum";
  }
  return "?";
}

// Sums the ten big-endian words, folds every carry back into 16 bits, then inverts. The checksum
// field is summed as it stands, so a correct header yields 0. When building, the field is zeroed
// first and the result is the value to store.
std::uint16_t ipv4_header_sum(std::span<const std::uint8_t, kIpHeaderLen> header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kIpHeaderLen; i += 2) sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Needs only the first six bytes, so frames can be sorted by address before the full parse.
Mac peek_dst_mac(std::span<const std::uint8_t> frame) {
  if (frame.size() < 6) return 0;
  return get_mac(frame.subspan<kOffDstMac, 6>());
}

// Checks run in order, each before its bytes are relied on: the 42 header bytes, EtherType,
// version/IHL byte, protocol, total length, checksum. The first failure is returned and *out is
// left untouched.
ParseError parse_frame(std::span<const std::uint8_t> frame, FrameView* out) {
  if (frame.size() < kHeadersLen) return ParseError::kTooShort;
  if (get_be16(frame, kOffEtherType) != kEtherTypeIpv4) return ParseError::kNotIpv4;
  if (frame[kOffIp] != kIpVersionIhl) return ParseError::kBadIpHeader;
  if (frame[kOffIpProtocol] != kProtocol) return ParseError::kNotOurProtocol;
  // The total must cover the 28 IPv4 and session header bytes and fit in the captured bytes.
  // Anything past 14 + total, such as Ethernet padding, is ignored. For example, a 60-byte control
  // frame with total 46 yields 18 payload bytes.
  const std::uint16_t total = get_be16(frame, kOffIpTotalLen);
  if (total < kIpHeaderLen + kSessionHeaderLen || kEthHeaderLen + total > frame.size())
    return ParseError::kBadTotalLength;
  if (ipv4_header_sum(frame.subspan<kOffIp, kIpHeaderLen>()) != 0) return ParseError::kBadChecksum;

  out->dst_mac = get_mac(frame.subspan<kOffDstMac, 6>());
  out->src_mac = get_mac(frame.subspan<kOffSrcMac, 6>());
  out->src_ip = get_ip(frame, kOffSrcIp);
  out->dst_ip = get_ip(frame, kOffDstIp);
  out->ip_total_len = total;
  out->ip_flags = frame[kOffIpFlags];
  out->session = decode_session_header(frame.subspan<kOffSession, kSessionHeaderLen>());
  // The payload length follows the IPv4 total length, not the captured size. The span points into
  // the caller's frame and is valid only as long as that buffer.
  out->payload = frame.subspan(kOffPayload, total - kIpHeaderLen - kSessionHeaderLen);
  return ParseError::kNone;
}

std::size_t build_frame_headers(std::span<std::uint8_t> out, const FrameAddress& addr,
                                const SessionHeader& h, std::uint16_t ip_total_len) {
  // The 1500 cap keeps 14 + total within kMaxFrameLen (1514). On either rejection nothing is
  // written and 0 is returned.
  if (ip_total_len < kIpHeaderLen + kSessionHeaderLen || ip_total_len > 1500) return 0;
  const std::size_t frame_len = kEthHeaderLen + ip_total_len;
  if (out.size() < frame_len) return 0;

  put_mac(out.subspan<kOffDstMac, 6>(), addr.dst_mac);
  put_mac(out.subspan<kOffSrcMac, 6>(), addr.src_mac);
  put_be16(out, kOffEtherType, kEtherTypeIpv4);
  out[kOffIp] = kIpVersionIhl;
  out[kOffIp + 1] = 0;  // type of service
  put_be16(out, kOffIpTotalLen, ip_total_len);
  put_be16(out, kOffIp + 4, 0);  // identification
  out[kOffIpFlags] = kIpFlagsByte;
  out[kOffIpFlags + 1] = 0;
  out[kOffIp + 8] = kIpTtl;
  out[kOffIpProtocol] = kProtocol;
  // The checksum field is zeroed so that the sum taken below does not include whatever the buffer
  // held there. The sum is then stored once the addresses are in place.
  put_be16(out, kOffIpChecksum, 0);
  put_ip(out, kOffSrcIp, addr.src_ip);
  put_ip(out, kOffDstIp, addr.dst_ip);
  put_be16(out, kOffIpChecksum, ipv4_header_sum(out.subspan<kOffIp, kIpHeaderLen>()));
  // Written after the checksum because the checksum covers only the 20 IPv4 bytes, not the session
  // header.
  encode_session_header(h, out.subspan<kOffSession, kSessionHeaderLen>());
  return frame_len;
}

std::size_t build_control_frame(std::span<std::uint8_t> out, const FrameAddress& addr,
                                const SessionHeader& h) {
  // With at least 60 bytes, build_frame_headers cannot reject a total of 46, so n is 60. The 18
  // payload bytes are zeroed as padding.
  if (out.size() < kControlFrameLen) return 0;
  const std::size_t n = build_frame_headers(out, addr, h, kControlIpTotalLen);
  std::fill(out.begin() + kOffPayload, out.begin() + kControlFrameLen, std::uint8_t{0});
  return n;
}

// Gives frame bytes 34..41 as uppercase hex pairs separated by single spaces, 23 characters in
// all. The length check requires all 42 header bytes, not only the session bytes.
std::string session_header_text(std::span<const std::uint8_t> frame) {
  if (frame.size() < kHeadersLen) return "-";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(3 * kSessionHeaderLen);
  for (std::size_t i = kOffSession; i < kOffPayload; ++i) {
    if (i != kOffSession) text += ' ';
    text += kHex[frame[i] >> 4];
    text += kHex[frame[i] & 0x0F];
  }
  return text;
}

}  // namespace palvor::board
