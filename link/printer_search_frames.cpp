// Byte layouts of the search, written and read one field at a time. The probe
// and the identity command carry CRC-16/MODBUS over their trailer, stored with the
// standard value's low byte first; CalcCRC16 returns the value with its bytes
// exchanged, so its high byte is the one that goes first.
#include "link/printer_search_frames.h"

#include <cstring>

#include "link/checksum.h"

namespace palvor::link {

namespace {

// Offsets in the captured frame: the EtherType follows the two 6-byte MACs at 12, the ARP body
// starts at 14 so its sender MAC is at 22, its sender IP at 28, its target MAC at 32 and its
// target IP at 38, and the trailer begins at 42, where the 28-byte ARP body ends.
constexpr std::size_t kEtherTypeAt = 12;
constexpr std::size_t kArpSenderMacAt = 22;
constexpr std::size_t kArpSenderIpAt = 28;
constexpr std::size_t kArpTargetIpAt = 38;
constexpr std::size_t kTrailerAt = 42;
// Trailer layout: marks at 42, status at 46, board quad at 50..53, answer word at 54..57, and the
// probe's CRC at 58..59, which ends exactly at kProbeBytes (60).
constexpr std::size_t kStatusAt = 46;
constexpr std::size_t kBoardQuadAt = 50;
constexpr std::size_t kAnswerWordAt = 54;
constexpr std::size_t kProbeCrcAt = 58;

void put_mac(std::uint8_t* p, std::uint64_t mac) {
  MacOctets(mac, std::span<std::uint8_t, 6>(p, 6));
}

std::uint64_t get_mac(const std::uint8_t* p) {
  return MacWord(std::span<const std::uint8_t, 6>(p, 6));
}

// Writes the most significant byte first, so 0x0A000001 becomes 0A 00 00 01; get_ip reads the
// bytes back the same way.
void put_ip(std::uint8_t* p, std::uint32_t ip) {
  p[0] = static_cast<std::uint8_t>(ip >> 24);
  p[1] = static_cast<std::uint8_t>(ip >> 16);
  p[2] = static_cast<std::uint8_t>(ip >> 8);
  p[3] = static_cast<std::uint8_t>(ip);
}

std::uint32_t get_ip(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// CRC-16/MODBUS of [from, from + n), stored low byte first at 'at'.
void put_crc_low_first(std::uint8_t* buf, std::size_t from, std::size_t n, std::size_t at) {
  const std::uint16_t exchanged = CalcCRC16(buf + from, static_cast<std::uint32_t>(n));
  buf[at] = static_cast<std::uint8_t>(exchanged >> 8);  // the CRC's low byte
  buf[at + 1] = static_cast<std::uint8_t>(exchanged);
}

}  // namespace

void BuildDiscoveryProbe(std::span<std::uint8_t, kProbeBytes> out, std::uint64_t adapter_mac,
                         std::uint32_t sender_ip, std::uint32_t own_ip, std::uint16_t random) {
  std::uint8_t* p = out.data();
  // Clearing the whole frame first is what leaves the target MAC and bytes 50..57 zero.
  std::memset(p, 0, kProbeBytes);
  std::memset(p, 0xFF, 6);
  put_mac(p + 6, adapter_mac);
  p[12] = 0x08;
  p[13] = 0x06;
  static constexpr std::uint8_t kArpRequest[8] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
  std::memcpy(p + 14, kArpRequest, sizeof kArpRequest);
  put_mac(p + kArpSenderMacAt, adapter_mac);
  put_ip(p + kArpSenderIpAt, sender_ip);
  // Target MAC (32..37) stays zero.
  put_ip(p + kArpTargetIpAt, own_ip);
  std::memcpy(p + kTrailerAt, kProbeMarks, sizeof kProbeMarks);
  p[46] = 0x00;
  p[47] = 0xFF;
  // The random value is stored low byte first at 48..49, inside the range the CRC covers.
  p[48] = static_cast<std::uint8_t>(random);
  p[49] = static_cast<std::uint8_t>(random >> 8);
  // 50..57 stay zero.
  put_crc_low_first(p, kTrailerAt, kProbeCrcAt - kTrailerAt, kProbeCrcAt);
}

void SetProbeSender(std::span<std::uint8_t, kProbeBytes> probe, std::uint32_t sender_ip) {
  put_ip(probe.data() + kArpSenderIpAt, sender_ip);
}

void BuildIdentityCommand(std::span<std::uint8_t, kIdentityCommandBytes> out, std::uint16_t param,
                          std::uint16_t random) {
  std::uint8_t* p = out.data();
  std::memset(p, 0, kIdentityCommandBytes);
  // Only bytes 0, 1 and 8..25 are written; bytes 2..7 and 26..63 keep the zeros from the clearing.
  p[0] = kIdentityCommand;
  p[1] = static_cast<std::uint8_t>(param);
  std::memcpy(p + 8, kProbeMarks, sizeof kProbeMarks);
  p[12] = 0x00;
  p[13] = 0xFF;
  p[14] = static_cast<std::uint8_t>(random);
  p[15] = static_cast<std::uint8_t>(random >> 8);
  // The CRC covers bytes 8..23 (marks, 00 FF, random, zeros) and is stored at 24..25.
  put_crc_low_first(p, 8, 16, 24);
}

SearchFrameKind ClassifySearchFrame(const std::uint8_t* frame, std::size_t length,
                                    std::uint64_t own_mac, std::uint32_t own_ip,
                                    PrinterRecord& rec) {
  // 58 bytes is the least length that still reaches the end of AnswerWord at 54..57.
  if (frame == nullptr || length < kMinSearchFrameBytes) return SearchFrameKind::Ignore;
  if (frame[kEtherTypeAt] != 0x08 || frame[kEtherTypeAt + 1] != 0x06) return SearchFrameKind::Ignore;
  // Frames whose source MAC is this adapter's own, such as its own probes captured back, are
  // dropped.
  if (get_mac(frame + 6) == own_mac) return SearchFrameKind::Ignore;
  const bool printer = std::memcmp(frame + kTrailerAt, kAnswerMarks, sizeof kAnswerMarks) == 0;
  const std::uint32_t sender_ip = get_ip(frame + kArpSenderIpAt);
  // A plain ARP frame from the adapter's own address is dropped, but a printer answer is kept even
  // when its sender IP equals own_ip.
  if (!printer && sender_ip == own_ip) return SearchFrameKind::Ignore;

  rec.PrinterIp = RecordIp(sender_ip);
  rec.PrinterMac = get_mac(frame + kArpSenderMacAt);
  rec.HostIp = RecordIp(get_ip(frame + kArpTargetIpAt));
  rec.HostMac = own_mac;
  rec.LinkSpeed = 0;
  if (!printer) {
    // A plain ARP sender is recorded as unconnectable and not a printer; ReadIdentityAnswer can
    // later set IsPrinter for it.
    rec.Status = kPrinterUnconnectable;
    rec.IsPrinter = 0;
    return SearchFrameKind::Other;
  }
  rec.Status = frame[kStatusAt];
  rec.IsPrinter = 1;
  std::memcpy(rec.BoardQuad, frame + kBoardQuadAt, 4);
  std::memcpy(rec.AnswerWord, frame + kAnswerWordAt, 4);
  return SearchFrameKind::Printer;
}

bool ReadIdentityAnswer(const std::uint8_t* msg, std::size_t length, PrinterRecord& rec) {
  if (msg == nullptr || length < kMinIdentityAnswerBytes) return false;
  // Every check comes before the first write, so a false return leaves rec unchanged; the 16-byte
  // minimum covers the quad at 12..15.
  if (msg[0] != kIdentityCommand || msg[1] != 0) return false;
  if (std::memcmp(msg + 4, kAnswerMarks, sizeof kAnswerMarks) != 0) return false;
  rec.IsPrinter = 1;
  rec.Status = msg[8];
  std::memcpy(rec.BoardQuad, msg + 12, 4);
  return true;
}

// Lays the bytes out in wire order and reads them as a host integer, so on a little-endian host
// 0x0A000001 becomes 0x0100000A. AddressFromRecordIp reverses this.
std::uint32_t RecordIp(std::uint32_t first_octet_high) {
  std::uint8_t b[4];
  put_ip(b, first_octet_high);
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

std::uint32_t AddressFromRecordIp(std::uint32_t in_memory) {
  std::uint8_t b[4];
  std::memcpy(b, &in_memory, 4);
  return get_ip(b);
}

std::uint64_t FallbackMac(std::uint32_t random) {
  std::uint8_t o[6] = {static_cast<std::uint8_t>(random), static_cast<std::uint8_t>(random >> 8),
                       static_cast<std::uint8_t>(random >> 16),
                       static_cast<std::uint8_t>(random >> 24), 0, 0};
  // Clearing the two low bits and then setting bit 1 makes the address unicast and locally
  // administered. With random 0x12345678 the octets are 7A 56 34 12 00 00.
  o[0] = static_cast<std::uint8_t>((o[0] & 0xFC) | 0x02);  // unicast, locally administered
  return MacWord(std::span<const std::uint8_t, 6>(o, 6));
}

}  // namespace palvor::link
