// The printer frame: Ethernet II, a 20-byte IPv4 header of protocol 233, the 8-byte
// session header p0..p7 and up to 1,472 bytes of payload. Everything is written
// byte by byte into preallocated spans (IPv4 fields big-endian, the message id and
// data offset little-endian); nothing is ever copied onto the wire as a struct.
// The acceptance rules for frames from the printer are one pure function.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace palvor::link {

inline constexpr std::size_t kFrameBytes = 1514;         // a frame with a full fragment
inline constexpr std::size_t kFrameHeaderBytes = 42;     // Ethernet + IPv4 + session header
inline constexpr std::size_t kControlFrameBytes = 60;
inline constexpr std::size_t kFragmentBytes = 1472;      // payload of a full fragment
inline constexpr std::uint16_t kControlTotalLength = 46;
inline constexpr std::uint16_t kFullTotalLength = 1500;
inline constexpr std::uint16_t kIpOverhead = 28;         // IPv4 header + session header
inline constexpr std::uint8_t kIpProtocol = 233;
static_assert(kFrameHeaderBytes + kFragmentBytes == kFrameBytes);
static_assert(14 + kFullTotalLength == kFrameBytes && 14 + kControlTotalLength == kControlFrameBytes);

// Frame offsets.
namespace fo {
inline constexpr std::size_t kDstMac = 0;
inline constexpr std::size_t kSrcMac = 6;
inline constexpr std::size_t kEtherType = 12;
inline constexpr std::size_t kIpStart = 14;
inline constexpr std::size_t kTotalLength = 16;
inline constexpr std::size_t kIdent = 18;
inline constexpr std::size_t kFlags = 20;
inline constexpr std::size_t kTtl = 22;
inline constexpr std::size_t kProtocol = 23;
inline constexpr std::size_t kChecksum = 24;
inline constexpr std::size_t kSrcIp = 26;
inline constexpr std::size_t kDstIp = 30;
inline constexpr std::size_t kP0 = 34;  // FrameType
inline constexpr std::size_t kP1 = 35;  // PrinterPort
inline constexpr std::size_t kP2 = 36;  // Tag
inline constexpr std::size_t kP3 = 37;  // HostPort
inline constexpr std::size_t kP4 = 38;  // FragIndex / acknowledgement status
inline constexpr std::size_t kP5 = 39;  // FragCount
inline constexpr std::size_t kP6 = 40;  // MessageId, little-endian
inline constexpr std::size_t kP7 = 41;  // ControlFlags in control frames
inline constexpr std::size_t kPayload = 42;
}  // namespace fo

inline constexpr std::uint8_t kFrameTypeControl = 0xC4;
inline constexpr std::uint8_t kFrameTypeCommand = 0x81;
inline constexpr std::uint8_t kFrameTypeSwathCommand = 0xC1;
inline constexpr std::uint8_t kFrameTypeBulk = 0x82;
inline constexpr std::uint8_t kControlOpen = 0x02;
inline constexpr std::uint8_t kControlClose = 0x01;
inline constexpr std::uint8_t kTagClose = 0xFF;

using FrameSpan = std::span<std::uint8_t, kFrameBytes>;

// MACs: 64-bit, first octet on the wire in the least significant byte.
void PutMac(std::uint8_t* dst, std::uint64_t mac);
std::uint64_t GetMac(const std::uint8_t* src);
void PutU16BE(std::uint8_t* dst, std::uint16_t v);
std::uint16_t GetU16BE(const std::uint8_t* src);
void PutU16LE(std::uint8_t* dst, std::uint16_t v);
std::uint16_t GetU16LE(const std::uint8_t* src);
void PutU32LE(std::uint8_t* dst, std::uint32_t v);
std::uint32_t GetU32LE(const std::uint8_t* src);

// RFC 791 header checksum of the 20 bytes at hdr, the checksum field taken as 0.
std::uint16_t Ipv4HeaderChecksum(const std::uint8_t* hdr);

// The session's template: MACs, EtherType, IPv4 header (length and checksum left
// for SetTotalLength), p1 = printer_port, p3 = host_port, the rest zero. IPv4
// addresses go onto the wire as they lie in memory on this PC: the least
// significant byte first.
void WriteFrameTemplate(FrameSpan frame, std::uint64_t host_mac, std::uint64_t printer_mac,
                        std::uint32_t host_ip, std::uint32_t printer_ip, std::uint8_t host_port);
// Sets p1 (PrinterPort) in a template.
void SetPrinterPort(FrameSpan frame, std::uint8_t printer_port);
// Writes the IPv4 total length and the checksum that goes with it.
void SetTotalLength(FrameSpan frame, std::uint16_t total_length);

// Control requests built on the template; both are kControlFrameBytes long.
// The open request carries p1 = 0; the close request keeps the session's p1 and p3.
void BuildOpenRequest(FrameSpan frame);
void BuildCloseRequest(FrameSpan frame);

// What a reader is looking for.
enum class Expect : std::uint8_t {
  OpenReply,   // control reply, (p7 & 0x13) == 0x12, p3 nonzero
  CloseReply,  // control reply, (p7 & 0x13) == 0x11
  Ack,         // control reply, (p7 & 0x13) == 0x10, p2 == tag
  Fragment,    // (p0 & 0xC7) == 1, p2 in 1..254, 28 < IPv4 length <= 1500, all captured
};

struct Acceptance {
  std::uint64_t host_mac = 0;
  std::uint8_t host_port = 0;
  std::uint8_t printer_port = 0;
  Expect expect = Expect::OpenReply;
  std::uint8_t tag = 0;  // Ack only
};

// True when the captured frame passes every rule for that exchange. The captured
// length is checked before any header byte is read: at least 42 bytes, 60 for
// control replies.
bool AcceptFrame(const std::uint8_t* frame, std::size_t length, const Acceptance& a);

}  // namespace palvor::link
