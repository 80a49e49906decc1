// Frames for the link's harnesses: a record from the fuzzer made into a frame
// from the printer to the host, with the session's addresses and ports and a
// valid IPv4 checksum, unless the record's first byte asks to keep its bytes as
// they are.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "link/frame_format.h"
#include "tests/fuzz/fuzz_input.h"

namespace palvor::fuzz {

inline constexpr std::uint64_t kLinkHostMac = 0xBC0000000002ull;
inline constexpr std::uint64_t kLinkPrinterMac = 0x190000000002ull;
inline constexpr std::uint32_t kLinkHostIp = 0xBC01A8C0u;     // 192.168.1.188 as it lies in memory
inline constexpr std::uint32_t kLinkPrinterIp = 0x1901A8C0u;  // 192.168.1.25

inline std::vector<std::uint8_t> link_frame(Input& in, std::uint8_t host_port, std::uint8_t printer_port) {
  namespace fo = link::fo;
  const std::uint8_t mode = in.u8();
  const auto r = in.record();
  std::vector<std::uint8_t> f(r.begin(), r.end());
  if ((mode & 1) != 0 || f.size() < link::kFrameHeaderBytes) return f;
  link::PutMac(&f[fo::kDstMac], kLinkHostMac);
  link::PutMac(&f[fo::kSrcMac], kLinkPrinterMac);
  link::PutU16BE(&f[fo::kEtherType], 0x0800);
  f[fo::kIpStart] = 0x45;
  f[fo::kFlags] |= 0x80;
  f[fo::kProtocol] = link::kIpProtocol;
  if ((mode & 2) == 0) {
    const std::size_t total = std::min<std::size_t>(f.size() - 14, 1500);
    link::PutU16BE(&f[fo::kTotalLength], static_cast<std::uint16_t>(total));
  }
  link::PutU32LE(&f[fo::kSrcIp], kLinkPrinterIp);
  link::PutU32LE(&f[fo::kDstIp], kLinkHostIp);
  f[fo::kP1] = host_port;
  f[fo::kP3] = printer_port;
  link::PutU16BE(&f[fo::kChecksum], link::Ipv4HeaderChecksum(&f[fo::kIpStart]));
  return f;
}

}  // namespace palvor::fuzz
