// The frames of the printer search, free of I/O: the 60-byte discovery probe (an
// ARP request with a CRC-protected trailer), the 64-byte identity command sent to
// other responders, the classification of a captured frame into a printer answer,
// another ARP sender or nothing, and the reading of an identity answer.
//
// IPv4 addresses here are numbers with the first octet in the most significant
// byte; PrinterRecord keeps them in wire order in memory (RecordIp converts).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/printer_record.h"

namespace palvor::link {

inline constexpr std::size_t kProbeBytes = 60;
inline constexpr std::size_t kIdentityCommandBytes = 64;
// A frame is classified only when it holds every byte up to AnswerWord.
inline constexpr std::size_t kMinSearchFrameBytes = 58;
// Answers to the identity command: the command byte, the marks, status and quad.
inline constexpr std::size_t kMinIdentityAnswerBytes = 16;

inline constexpr std::uint8_t kIdentityCommand = 0x34;
inline constexpr std::uint8_t kProbeMarks[4] = {0xCD, 0x9A, 0x01, 0x08};
inline constexpr std::uint8_t kAnswerMarks[3] = {0xEF, 0xB8, 0x01};
// The sender address of the second probe copy, and the own address of an
// adapter without IPv4 address: the system's default address for this PC.
inline constexpr std::uint32_t kFallbackHostIpv4 = 0xC0A801BC;  // 192.168.1.188

// Writes the probe. sender_ip goes to the ARP sender field, own_ip to the target.
void BuildDiscoveryProbe(std::span<std::uint8_t, kProbeBytes> out, std::uint64_t adapter_mac,
                         std::uint32_t sender_ip, std::uint32_t own_ip, std::uint16_t random);
// Rewrites only the ARP sender address of a built probe (the CRC does not cover it).
void SetProbeSender(std::span<std::uint8_t, kProbeBytes> probe, std::uint32_t sender_ip);

// Writes the identity command: param's low byte at 1, the random value at 14.
void BuildIdentityCommand(std::span<std::uint8_t, kIdentityCommandBytes> out, std::uint16_t param,
                          std::uint16_t random);

enum class SearchFrameKind { Ignore, Printer, Other };

// Classifies one captured frame seen on an adapter whose MAC and address are
// own_mac and own_ip. Printer and Other fill rec's address fields (printer IP and
// MAC from the ARP sender, host IP from the ARP target, host MAC = own_mac);
// Printer also Status, IsPrinter, BoardQuad and AnswerWord. Ignored: frames
// shorter than 58 bytes, other EtherTypes, frames sent from own_mac, and plain ARP
// frames whose sender is own_ip. rec's adapter name is left alone.
SearchFrameKind ClassifySearchFrame(const std::uint8_t* frame, std::size_t length,
                                    std::uint64_t own_mac, std::uint32_t own_ip,
                                    PrinterRecord& rec);

// A message from the printer that answers the identity command: sets IsPrinter,
// Status and BoardQuad in rec. False (rec untouched) for anything else.
bool ReadIdentityAnswer(const std::uint8_t* msg, std::size_t length, PrinterRecord& rec);

// An address number (first octet high) in wire order in memory, and back.
std::uint32_t RecordIp(std::uint32_t first_octet_high);
std::uint32_t AddressFromRecordIp(std::uint32_t in_memory);

// A MAC for an adapter whose own cannot be found: locally administered unicast
// from four random bytes, then 00 00.
std::uint64_t FallbackMac(std::uint32_t random);

}  // namespace palvor::link
