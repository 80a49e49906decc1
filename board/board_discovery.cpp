// Every length is checked before a byte is read; both trailers are verified with
// the board's own bitwise CRC (command_decoder.h), never with the host's table.
// The probe answer carries the board's CRC over its trailer at 58 too, which the
// host does not need but a capture reader can check.
#include "board/board_discovery.h"

#include <cstring>

#include "board/command_decoder.h"

namespace palvor::board {

namespace {

constexpr std::uint8_t kProbeMarks[4] = {0xCD, 0x9A, 0x01, 0x08};
constexpr std::uint8_t kAnswerMarks[3] = {0xEF, 0xB8, 0x01};
constexpr std::uint8_t kArpIpv4OverEthernet[6] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04};

// Offsets of the ARP fields and the trailer within the frame; the trailer runs from 42 up to the
// CRC at 58, so the CRC covers 16 bytes and its two bytes end at 60, the minimum probe length.
constexpr std::size_t kOffArpOpcode = 20;
constexpr std::size_t kOffSenderMac = 22;
constexpr std::size_t kOffSenderIp = 28;
constexpr std::size_t kOffTargetMac = 32;
constexpr std::size_t kOffTargetIp = 38;
constexpr std::size_t kOffTrailer = 42;
constexpr std::size_t kOffCrc = 58;

// Reads four bytes most significant first, so bytes C0 A8 01 0A give 0xC0A8010A; write_ip stores
// in the same order.
Ipv4 read_ip(const std::uint8_t* p) {
  return static_cast<Ipv4>(p[0]) << 24 | static_cast<Ipv4>(p[1]) << 16 |
         static_cast<Ipv4>(p[2]) << 8 | p[3];
}

void write_ip(std::uint8_t* p, Ipv4 ip) {
  p[0] = static_cast<std::uint8_t>(ip >> 24);
  p[1] = static_cast<std::uint8_t>(ip >> 16);
  p[2] = static_cast<std::uint8_t>(ip >> 8);
  p[3] = static_cast<std::uint8_t>(ip);
}

// The trailer's CRC as stored: the standard value, low byte first.
bool crc_low_first_matches(const std::uint8_t* buf, std::size_t from, std::size_t n,
                           std::size_t at) {
  // The stored pair must hold the low byte at `at` and the high byte at at+1, so a CRC of 0x1234
  // must read 34 12.
  const std::uint16_t crc = board_crc16_modbus(std::span<const std::uint8_t>(buf + from, n));
  return buf[at] == (crc & 0xFF) && buf[at + 1] == (crc >> 8);
}

// Writes in the same low-first order that crc_low_first_matches reads, so a trailer built here
// passes that check.
void put_crc_low_first(std::uint8_t* buf, std::size_t from, std::size_t n, std::size_t at) {
  const std::uint16_t crc = board_crc16_modbus(std::span<const std::uint8_t>(buf + from, n));
  buf[at] = static_cast<std::uint8_t>(crc & 0xFF);
  buf[at + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// The trailer shared by the probe (at 42) and the identity command (at 8).
bool trailer_marked(const std::uint8_t* t) {
  // Only six bytes are checked: the four probe marks, then 00 and FF; the random word and the zero
  // bytes after them are not looked at here.
  if (std::memcmp(t, kProbeMarks, sizeof kProbeMarks) != 0) return false;
  return t[4] == 0x00 && t[5] == 0xFF;
}

}  // namespace

std::string_view to_string(ProbeVerdict v) {
  switch (v) {
    case ProbeVerdict::kValid: return "valid";
    case ProbeVerdict::kTooShort: return "too short";
    case ProbeVerdict::kNotArp: return "not an ARP request";
    case ProbeVerdict::kNoMarks: return "no probe marks";
    case ProbeVerdict::kBadCrc: return "bad CRC";
  }
  return "?";
}

// Rules are tested in order and the first failure is returned, so the verdict names the earliest
// rule broken; out is written only on kValid.
ProbeVerdict check_probe(std::span<const std::uint8_t> frame, Probe* out) {
  if (frame.size() < kProbeMinLen) return ProbeVerdict::kTooShort;
  const std::uint8_t* f = frame.data();
  // EtherType is big-endian: bytes 08 06 make 0x0806.
  if ((f[kOffEtherType] << 8 | f[kOffEtherType + 1]) != kEtherTypeArp) return ProbeVerdict::kNotArp;
  // The six fixed ARP header bytes must match and the opcode must be 1; an ARP reply, opcode 2, is
  // also kNotArp.
  if (std::memcmp(f + kOffIp, kArpIpv4OverEthernet, sizeof kArpIpv4OverEthernet) != 0 ||
      f[kOffArpOpcode] != 0x00 || f[kOffArpOpcode + 1] != 0x01)
    return ProbeVerdict::kNotArp;
  if (!trailer_marked(f + kOffTrailer)) return ProbeVerdict::kNoMarks;
  // The CRC covers the 16 trailer bytes 42..57 and sits at 58 and 59.
  if (!crc_low_first_matches(f, kOffTrailer, kOffCrc - kOffTrailer, kOffCrc))
    return ProbeVerdict::kBadCrc;
  if (out != nullptr) {
    out->sender_mac = get_mac(std::span<const std::uint8_t, 6>(f + kOffSenderMac, 6));
    out->sender_ip = read_ip(f + kOffSenderIp);
    out->target_ip = read_ip(f + kOffTargetIp);
    // The random word is read low byte first, unlike the big-endian IPs: bytes 34 12 at 48 and 49
    // give 0x1234.
    out->random = static_cast<std::uint16_t>(f[48] | f[49] << 8);
  }
  return ProbeVerdict::kValid;
}

std::size_t build_probe_answer(std::span<std::uint8_t> out, const Probe& probe, Mac board_mac,
                               Ipv4 board_ip, const DiscoveryIdentity& id, bool plain) {
  if (out.size() < kArpFrameLen) return 0;
  std::uint8_t* f = out.data();
  // Zeroing all 60 bytes first leaves the opcode's high byte, the unused trailer bytes and, in
  // plain mode, the whole trailer at zero.
  std::memset(f, 0, kArpFrameLen);
  put_mac(std::span<std::uint8_t, 6>(f + kOffDstMac, 6), probe.sender_mac);
  put_mac(std::span<std::uint8_t, 6>(f + kOffSrcMac, 6), board_mac);
  f[kOffEtherType] = 0x08;
  f[kOffEtherType + 1] = 0x06;
  std::memcpy(f + kOffIp, kArpIpv4OverEthernet, sizeof kArpIpv4OverEthernet);
  f[kOffArpOpcode + 1] = 0x02;  // reply
  put_mac(std::span<std::uint8_t, 6>(f + kOffSenderMac, 6), board_mac);
  write_ip(f + kOffSenderIp, board_ip);
  put_mac(std::span<std::uint8_t, 6>(f + kOffTargetMac, 6), probe.sender_mac);
  write_ip(f + kOffTargetIp, probe.sender_ip);
  // Plain mode returns here with the trailer all zero, so the reply carries no marks and no CRC.
  if (plain) return kArpFrameLen;
  std::memcpy(f + kOffTrailer, kAnswerMarks, sizeof kAnswerMarks);
  // Bytes 47..49 stay zero from the memset, so the probe's random word is not echoed.
  f[46] = id.status;
  std::memcpy(f + 50, id.quad.data(), 4);
  std::memcpy(f + 54, id.answer_word.data(), 4);
  // The CRC is computed last, after every trailer byte is in place.
  put_crc_low_first(f, kOffTrailer, kOffCrc - kOffTrailer, kOffCrc);
  return kArpFrameLen;
}

IdentityVerdict check_identity_command(std::span<const std::uint8_t> message) {
  if (message.size() < kIdentityCommandLen) return IdentityVerdict::kNotIdentity;
  const std::uint8_t* m = message.data();
  // A different opcode or an unmarked trailer gives kNotIdentity rather than kBadCrc, so other
  // commands are left to their own handlers.
  if (m[0] != kIdentityOpcode || !trailer_marked(m + 8)) return IdentityVerdict::kNotIdentity;
  // The CRC covers the 16 bytes 8..23 and is stored low byte first at 24 and 25.
  if (!crc_low_first_matches(m, 8, 16, 24)) return IdentityVerdict::kBadCrc;
  return IdentityVerdict::kValid;
}

std::size_t build_identity_answer(std::span<std::uint8_t> out, const DiscoveryIdentity& id) {
  if (out.size() < kIdentityAnswerLen) return 0;
  std::uint8_t* m = out.data();
  // Everything besides opcode, marks, status and quad stays zero; unlike the probe answer this
  // message has no CRC and no answer word.
  std::memset(m, 0, kIdentityAnswerLen);
  m[0] = kIdentityOpcode;
  std::memcpy(m + 4, kAnswerMarks, sizeof kAnswerMarks);
  m[8] = id.status;
  std::memcpy(m + 12, id.quad.data(), 4);
  return kIdentityAnswerLen;
}

bool is_arp_frame(std::span<const std::uint8_t> frame) {
  // The size test comes first so the two EtherType bytes are never read past a short frame.
  return frame.size() > kOffEtherType + 1 &&
         (frame[kOffEtherType] << 8 | frame[kOffEtherType + 1]) == kEtherTypeArp;
}

bool Discovery::on_arp(std::span<const std::uint8_t> frame, Mac board_mac, Ipv4 board_ip,
                       bool silent, std::vector<std::vector<std::uint8_t>>& out) {
  // A non-ARP frame returns false so the caller can route it elsewhere; every ARP frame returns
  // true, whatever its verdict.
  if (!is_arp_frame(frame)) return false;
  Probe p;
  const ProbeVerdict v = check_probe(frame, &p);
  // Only a marked request with a wrong CRC counts as bad; ordinary ARP traffic is passed over
  // without a count.
  if (v == ProbeVerdict::kBadCrc) ++counts_.bad_probes;
  if (v != ProbeVerdict::kValid) return true;
  ++counts_.probes;
  // A valid probe is counted before silence and configuration are checked, so probes counts
  // arrivals and probes_answered only what was sent.
  if (silent || !config_.answer_probes) return true;
  std::vector<std::uint8_t> answer(kArpFrameLen);
  if (build_probe_answer(answer, p, board_mac, board_ip, config_.identity, config_.plain_arp) == 0)
    return true;
  out.push_back(std::move(answer));
  ++counts_.probes_answered;
  return true;
}

bool Discovery::on_command(std::span<const std::uint8_t> message,
                           std::optional<std::vector<std::uint8_t>>& reply) {
  // A bad CRC also returns false here, and reply is then left as the caller passed it.
  if (check_identity_command(message) != IdentityVerdict::kValid) return false;
  ++counts_.identity_commands;
  // Cleared before the silence check, so a silent board returns true with an empty reply.
  reply.reset();
  if (!config_.answer_identity) return true;
  reply.emplace(kIdentityAnswerLen);
  build_identity_answer(*reply, config_.identity);
  ++counts_.identity_answered;
  return true;
}

}  // namespace palvor::board
