// The closed-nozzle map: 16,409 bytes, the same in memory and in
// MakeupFile5113W.cfg. Each channel row owns a block of 2,048 bytes with room
// for five heads of 400 nozzles (1 closed, 0 open); the row-closed flags of
// twelve rows per head follow one unused byte; the last two bytes carry the
// seeded word sum of everything before them. Offsets are computed here and
// nowhere else; no structure is laid over the bytes. No Qt, no I/O.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "link/checksum.h"

namespace palvor::panel {

inline constexpr std::size_t kMakeupFileSize = 16409;
inline constexpr const char* kMakeupFileName = "MakeupFile5113W.cfg";

inline constexpr std::size_t kMakeupRowBlock = 2048;     // bytes per channel row
inline constexpr std::size_t kMakeupHeadNozzles = 400;   // nozzles per head in a row block
inline constexpr std::size_t kMakeupUnusedByte = 16384;  // stays 0
inline constexpr std::size_t kMakeupRowFlagBase = 16385;
inline constexpr std::size_t kMakeupFlagsPerHead = 12;
inline constexpr std::size_t kMakeupChecksumOffset = 16407;  // u16, little-endian
inline constexpr std::uint8_t kMakeupChecksumSeed = 204;

inline constexpr int kMakeupRows = 8;       // Y2 Y1 M2 M1 C2 C1 K2 K1
inline constexpr int kMakeupMaxNozzle = 399;

using MakeupMap = std::array<std::uint8_t, kMakeupFileSize>;

// Byte of nozzle n of head h in channel row c.
constexpr std::size_t NozzleOffset(std::size_t h, std::size_t c, std::size_t n) {
  return kMakeupRowBlock * c + kMakeupHeadNozzles * h + n;
}
// Row-closed flag of channel row c of head h.
constexpr std::size_t RowFlagOffset(std::size_t h, std::size_t c) {
  return kMakeupRowFlagBase + kMakeupFlagsPerHead * h + c;
}

static_assert(kMakeupChecksumOffset + 2 == kMakeupFileSize);
static_assert(RowFlagOffset(0, 0) == kMakeupUnusedByte + 1);
static_assert(NozzleOffset(4, kMakeupRows - 1, kMakeupMaxNozzle) < kMakeupUnusedByte);
static_assert(RowFlagOffset(0, kMakeupRows - 1) < kMakeupChecksumOffset);
static_assert(NozzleOffset(0, 7, 5) == 14341 && RowFlagOffset(0, 3) == 16388);

// The sum stored at the end of the map, over every byte before it.
inline std::uint16_t MakeupChecksum(const MakeupMap& map) {
  return link::CalcCheckSum16(map.data(), static_cast<std::uint16_t>(kMakeupChecksumOffset), kMakeupChecksumSeed);
}

// The nozzle named by the leading decimal number of text (blanks, then an
// optional sign, then digits; anything after them is ignored). Nothing when
// there are no digits or the value, read as unsigned 32 bits, is above 399:
// negative numbers and numbers too long for 32 bits included ("-0" is 0).
constexpr std::optional<int> NozzleFromText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  bool digits = false, above = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // Stop accumulating once out of range: every longer number is too.
    if (!above) {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      above = value > static_cast<std::uint32_t>(kMakeupMaxNozzle);
    }
  }
  if (!digits || above || (negative && value != 0)) return std::nullopt;
  return static_cast<int>(value);
}

static_assert(NozzleFromText("12abc") == 12 && !NozzleFromText("abc") && !NozzleFromText("-1"));

}  // namespace palvor::panel
