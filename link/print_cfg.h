// printcfg.cfg in the data folder: the two stored IPv4 addresses and the
// operator's idle confirmation, 288 bytes guarded by CalcCheckSum16 (seed 0)
// over bytes 0..279, the sum stored little-endian at 284.
//
// PrintCfgRecord is the file's byte image with explicit little-endian accessors:
// fields nobody names keep what was read, so a rewrite changes only what the
// caller set. ReadPrintCfg is the only reader of the file; the services build
// the load, store and marker routines on it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace palvor::link {

inline constexpr std::size_t kPrintCfgSize = 288;
inline constexpr const char* kPrintCfgName = "printcfg.cfg";
inline constexpr std::uint8_t kPrintCfgSeed = 0;

namespace print_cfg_off {
inline constexpr std::size_t kIdleMarker = 0;     // 16 bytes
inline constexpr std::size_t kCleared = 20;       // u8, 0 whenever the confirmed marker is written
inline constexpr std::size_t kAddressMagic = 156; // u32
inline constexpr std::size_t kHostIp = 160;       // u32, first octet in the high byte
inline constexpr std::size_t kPrinterIp = 164;    // u32
inline constexpr std::size_t kChecksummed = 280;  // bytes 0..279 are summed
inline constexpr std::size_t kChecksum = 284;     // u16
}  // namespace print_cfg_off

inline constexpr std::size_t kIdleMarkerSize = 16;
inline constexpr std::uint32_t kAddressMagic = 0xA6CF9968;
inline constexpr std::uint32_t kDefaultHostIp = 0xC0A801BC;     // 192.168.1.188
inline constexpr std::uint32_t kDefaultPrinterIp = 0xC0A80119;  // 192.168.1.25
// The sum of an all-zero record.
inline constexpr std::uint16_t kEmptyPrintCfgChecksum = 0x7800;

static_assert(print_cfg_off::kIdleMarker + kIdleMarkerSize <= print_cfg_off::kCleared);
static_assert(print_cfg_off::kPrinterIp + 4 <= print_cfg_off::kChecksummed);
static_assert(print_cfg_off::kChecksummed <= print_cfg_off::kChecksum);
static_assert(print_cfg_off::kChecksum + 2 + 2 == kPrintCfgSize);

using IdleMarker = std::array<std::uint8_t, kIdleMarkerSize>;

struct PrintCfgRecord {
  std::array<std::uint8_t, kPrintCfgSize> bytes{};

  IdleMarker idle_marker() const;
  void set_idle_marker(const IdleMarker& m);
  std::uint8_t cleared() const { return bytes[print_cfg_off::kCleared]; }
  void set_cleared(std::uint8_t v) { bytes[print_cfg_off::kCleared] = v; }
  std::uint32_t address_magic() const;
  void set_address_magic(std::uint32_t v);
  std::uint32_t host_ip() const;
  void set_host_ip(std::uint32_t v);
  std::uint32_t printer_ip() const;
  void set_printer_ip(std::uint32_t v);

  std::uint16_t stored_checksum() const;
  std::uint16_t computed_checksum() const;
  bool checksum_ok() const { return stored_checksum() == computed_checksum(); }
  // Stores the computed sum at 284.
  void seal();
  bool has_addresses() const { return address_magic() == kAddressMagic; }
};

// 288 zero bytes with the matching sum (0x7800 at 284).
PrintCfgRecord NewPrintCfgRecord();

enum class PrintCfgStatus {
  kOk,          // 288 bytes read, the sum matches
  kDamaged,     // shorter than 288 bytes, or the sum does not match
  kMissing,     // no such file
  kRefused,     // a link or something other than a regular file: never followed or read
  kUnreadable,  // open or read failed otherwise (error holds errno)
};

struct PrintCfgRead {
  PrintCfgStatus status = PrintCfgStatus::kMissing;
  int error = 0;            // errno where one applies
  std::size_t length = 0;   // bytes read into the record
};

// Zeroes out, then reads the first 288 bytes of path into it. The bytes read stay
// in the record whatever the status.
PrintCfgRead ReadPrintCfg(const std::string& path, PrintCfgRecord& out);

// printcfg.cfg in the data folder (created when missing); empty when the data
// folder cannot be had.
std::string PrintCfgPath();

struct StoredAddresses {
  std::uint32_t host = kDefaultHostIp;
  std::uint32_t printer = kDefaultPrinterIp;
  bool stored = false;  // false: the defaults (no file, a damaged one, or no addresses in it)
};

// The addresses of a record: its own when the sum matches and the magic is set,
// else the defaults.
StoredAddresses AddressesOf(const PrintCfgRecord& r);
// The stored addresses of the data folder's printcfg.cfg, read only: a missing or
// damaged file gives the defaults and is left as it is.
StoredAddresses ReadStoredAddresses();

}  // namespace palvor::link
