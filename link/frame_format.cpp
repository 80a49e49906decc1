// Encoders and decoders of the printer frame and its acceptance rules.
#include "link/frame_format.h"

#include <algorithm>

namespace palvor::link {

// Writes and reads the printer frame byte by byte: the integer helpers fix each field's byte
// order, WriteFrameTemplate lays down the per-session header once, and SetTotalLength recomputes
// the IPv4 checksum whenever the length changes. Control requests are built on that template, so
// the template must be written before BuildOpenRequest or BuildCloseRequest. AcceptFrame applies
// the receive rules to a captured frame and never writes.
void PutMac(std::uint8_t* dst, std::uint64_t mac) {
  for (int i = 0; i < 6; ++i) dst[i] = static_cast<std::uint8_t>(mac >> (8 * i));
}

std::uint64_t GetMac(const std::uint8_t* src) {
  std::uint64_t mac = 0;
  for (int i = 0; i < 6; ++i) mac |= static_cast<std::uint64_t>(src[i]) << (8 * i);
  return mac;
}

void PutU16BE(std::uint8_t* dst, std::uint16_t v) {
  dst[0] = static_cast<std::uint8_t>(v >> 8);
  dst[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t GetU16BE(const std::uint8_t* src) {
  return static_cast<std::uint16_t>((src[0] << 8) | src[1]);
}

void PutU16LE(std::uint8_t* dst, std::uint16_t v) {
  dst[0] = static_cast<std::uint8_t>(v);
  dst[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t GetU16LE(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(src[0] | (src[1] << 8));
}

void PutU32LE(std::uint8_t* dst, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32LE(const std::uint8_t* src) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(src[i]) << (8 * i);
  return v;
}

std::uint16_t Ipv4HeaderChecksum(const std::uint8_t* hdr) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2) {
    // The checksum field sits at offset 10 of the header, so those two bytes count as zero.
    if (i == fo::kChecksum - fo::kIpStart) continue;
    sum += GetU16BE(hdr + i);
  }
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void WriteFrameTemplate(FrameSpan f, std::uint64_t host_mac, std::uint64_t printer_mac,
                        std::uint32_t host_ip, std::uint32_t printer_ip, std::uint8_t host_port) {
  // Zeroing also leaves total length and checksum at 0 until SetTotalLength writes them.
  std::fill(f.begin(), f.end(), std::uint8_t{0});
  PutMac(&f[fo::kDstMac], printer_mac);
  PutMac(&f[fo::kSrcMac], host_mac);
  PutU16BE(&f[fo::kEtherType], 0x0800);
  f[fo::kIpStart] = 0x45;
  f[fo::kIpStart + 1] = 0x00;  // type of service
  PutU16BE(&f[fo::kIdent], 0);
  // AcceptFrame requires the top bit of this byte in frames from the printer.
  f[fo::kFlags] = 0xC0;
  f[fo::kFlags + 1] = 0x00;
  f[fo::kTtl] = 0x80;
  f[fo::kProtocol] = kIpProtocol;
  PutU32LE(&f[fo::kSrcIp], host_ip);
  PutU32LE(&f[fo::kDstIp], printer_ip);
  f[fo::kP1] = 0;
  f[fo::kP3] = host_port;
}

void SetPrinterPort(FrameSpan f, std::uint8_t printer_port) { f[fo::kP1] = printer_port; }

void SetTotalLength(FrameSpan f, std::uint16_t total_length) {
  PutU16BE(&f[fo::kTotalLength], total_length);
  PutU16BE(&f[fo::kChecksum], Ipv4HeaderChecksum(&f[fo::kIpStart]));
}

namespace {

void BuildControl(FrameSpan f, std::uint8_t tag, std::uint8_t flags) {
  SetTotalLength(f, kControlTotalLength);
  f[fo::kP0] = kFrameTypeControl;
  f[fo::kP2] = tag;
  f[fo::kP4] = 0;
  f[fo::kP5] = 1;
  f[fo::kP6] = 0;
  f[fo::kP7] = flags;
  // Clears the 18 payload bytes between the header and the 60-byte frame end, so stale template
  // bytes never go out.
  std::fill(f.begin() + fo::kPayload, f.begin() + kControlFrameBytes, std::uint8_t{0});
}

}  // namespace

void BuildOpenRequest(FrameSpan f) {
  f[fo::kP1] = 0;
  BuildControl(f, 0, kControlOpen);
}

void BuildCloseRequest(FrameSpan f) { BuildControl(f, kTagClose, kControlClose); }

bool AcceptFrame(const std::uint8_t* f, std::size_t length, const Acceptance& a) {
  const bool control = a.expect != Expect::Fragment;
  if (f == nullptr || length < (control ? kControlFrameBytes : kFrameHeaderBytes)) return false;
  // Only the low 48 bits of host_mac hold the address, so higher bits are masked off before
  // comparing.
  if (GetMac(f + fo::kDstMac) != (a.host_mac & 0xFFFFFFFFFFFFull)) return false;
  if (f[fo::kP1] != a.host_port) return false;
  if (f[fo::kProtocol] != kIpProtocol) return false;
  if ((f[fo::kFlags] & 0x80) == 0) return false;
  // An open reply may carry any nonzero p3; the other exchanges need p3 equal to printer_port.
  if (a.expect == Expect::OpenReply ? f[fo::kP3] == 0 : f[fo::kP3] != a.printer_port) return false;
  if (control) {
    // The mask ignores bits 3 to 5; for example p0 = 0x0C passes.
    if ((f[fo::kP0] & 0xC7) != 4) return false;
    // For example p7 = 0x32 masks to 0x12, an open reply.
    const std::uint8_t cls = f[fo::kP7] & 0x13;
    switch (a.expect) {
      case Expect::OpenReply: return cls == 0x12;
      case Expect::CloseReply: return cls == 0x11;
      case Expect::Ack: return cls == 0x10 && f[fo::kP2] == a.tag;
      case Expect::Fragment: break;
    }
    // Reached only for Expect::Fragment, which never takes the control branch.
    return false;
  }
  if ((f[fo::kP0] & 0xC7) != 1) return false;
  // Tags 0 and 0xFF are refused; 0xFF is the close request's tag.
  if (f[fo::kP2] == 0 || f[fo::kP2] == 0xFF) return false;
  const std::uint16_t total = GetU16BE(f + fo::kTotalLength);
  // At least one data byte, never more than a full fragment, and all of it captured.
  return total > kIpOverhead && total <= kFullTotalLength && fo::kIpStart + total <= length;
}

}  // namespace palvor::link
