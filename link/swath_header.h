// The 1,408-byte swath header (command 9) that precedes every swath's data.
//
// Hr_EncodeSwathHeader is pure: the record, the firmware version, the carriage
// speed byte, the serial and the swath's area and length in, bytes out. The
// area and length are computed by the print engine, which installs a provider
// (SetSwathMetricsSource); without one both read 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/swath_queue.h"

namespace palvor::link {

inline constexpr std::size_t kSwathHeaderSize = 1408;
inline constexpr std::uint16_t kSwathHeaderWord = 0x4709;
inline constexpr std::uint16_t kHoldModeWordNew = 0xDFCB;  // firmware 669 and later
inline constexpr std::uint16_t kHoldModeWordOld = 0xCFCB;
inline constexpr std::uint16_t kFirmwareHoldNew = 669;
inline constexpr std::uint16_t kFirmwareFeedUnits = 670;
inline constexpr std::uint16_t kFirmwareFeedUnitsOldFirst = 365;
inline constexpr std::uint16_t kFirmwareFeedUnitsOldLast = 368;
inline constexpr std::uint16_t kSwathModeHold = 8;

struct SwathMetrics {
  std::uint32_t area = 0;
  std::uint32_t length = 0;
};
using SwathMetricsSource = SwathMetrics (*)(std::uint32_t serial);
void SetSwathMetricsSource(SwathMetricsSource source);
SwathMetrics CurrentSwathMetrics(std::uint32_t serial);

struct SwathHeaderInput {
  std::uint16_t firmware = 0;        // gPrinterPara u16 at 134
  std::uint8_t carriage_speed = 0;   // gPrinterPara byte 56
  std::uint32_t serial = 0;
  SwathMetrics metrics;
};

// The hold mask (byte 43) and the hold word (bytes 56..59) of a record.
struct HoldValues {
  std::uint8_t mask = 0;
  std::uint32_t word = 0;
};
HoldValues SwathHoldValues(const SwathRecord& rec, std::uint16_t firmware);

// Writes the whole header (every byte, unlisted ones 0).
void Hr_EncodeSwathHeader(std::span<std::uint8_t, kSwathHeaderSize> out, const SwathRecord& rec,
                          const SwathHeaderInput& in);

}  // namespace palvor::link
