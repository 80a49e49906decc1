// PrinterRecord: one found printer, as the search hands it to its caller. It is an
// in-memory record of a C interface (a linked list through Next), never sent on a
// wire, so it is a plain struct whose offsets are pinned by static_asserts.
// Addresses: IPv4 in wire order in memory (first octet at the lowest address);
// MACs as 64-bit words with the first octet in the least significant byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace palvor::link {

inline constexpr std::size_t kAdapterNameBytes = 260;

// Status values of a search answer.
inline constexpr std::uint32_t kPrinterUnconnectable = 0;
inline constexpr std::uint32_t kPrinterConnectable = 1;
inline constexpr std::uint32_t kPrinterBusy = 2;

struct PrinterRecord {
  PrinterRecord* Next;
  char AdapterName[kAdapterNameBytes];
  std::uint32_t LinkSpeed;
  std::uint32_t PrinterIp;
  std::uint32_t HostIp;
  std::uint64_t PrinterMac;
  std::uint64_t HostMac;
  std::uint32_t Status;
  std::uint8_t IsPrinter;
  std::uint8_t BoardQuad[4];
  std::uint8_t AnswerWord[4];
  std::uint8_t Reserved[3];
};
static_assert(sizeof(PrinterRecord) == 312);
static_assert(offsetof(PrinterRecord, AdapterName) == 8);
static_assert(offsetof(PrinterRecord, LinkSpeed) == 268);
static_assert(offsetof(PrinterRecord, PrinterIp) == 272);
static_assert(offsetof(PrinterRecord, HostIp) == 276);
static_assert(offsetof(PrinterRecord, PrinterMac) == 280);
static_assert(offsetof(PrinterRecord, HostMac) == 288);
static_assert(offsetof(PrinterRecord, Status) == 296);
static_assert(offsetof(PrinterRecord, IsPrinter) == 300);
static_assert(offsetof(PrinterRecord, BoardQuad) == 301);
static_assert(offsetof(PrinterRecord, AnswerWord) == 305);
static_assert(offsetof(PrinterRecord, Reserved) == 309);

// A zeroed record.
PrinterRecord EmptyPrinterRecord();

// Copies name into rec.AdapterName, truncated so that the terminator always fits;
// false when it had to be truncated (the record then names no usable adapter).
bool SetAdapterName(PrinterRecord& rec, const char* name);

// A MAC word from six octets (first octet in the least significant byte) and back.
std::uint64_t MacWord(std::span<const std::uint8_t, 6> octets);
void MacOctets(std::uint64_t mac, std::span<std::uint8_t, 6> out);

}  // namespace palvor::link
