// The message boxes of the driver interface: job refusals and the connection and
// memory failures. Each text exists in a Chinese form (system locale 2052) and
// an English form; both go out through the link's notifier.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palvor::engine {

enum class DriverText : std::uint8_t {
  kColors6To10,     // head layouts that take 6 to 10 colours
  kColors4To8,      // layout 12
  kColorsExactly6,  // layout 8
  kConnectFail,
  kMemoryFail,
  kXdpiAbove720,
  kLayout8Ydpi,
  kLayout9Ydpi,
  kLayoutXdpi,        // layouts 6 and 8-11 print only at 360 and 720 dpi across
  kOddPassHalfXdpi,   // the high horizontal resolution needs an even pass count
  kWidthTooSmall,   // Width below 8
  kXdpiZero,
  kColorsOutOfRange,  // Colors 0 or above 10
  kPassCountInvalid,  // derived pass count 0 or above 255
  kSoftLinesZero,
  kLineTooLong,       // a stored line longer than a ring row
  kSwathTooWide,      // the job's swath leaves the output buffers or the slice limit
  kPlanesUnprinted,   // a plane of the job no head of the layout prints; %s: the colour counts it prints
  kLayoutYdpiWhole,   // heads at different heights need a whole number of rows per nozzle pitch
};

inline constexpr std::string_view kCaptionErrorTip = "Error Tip";
inline constexpr std::string_view kCaptionError = "Error";

std::string_view DriverMessage(DriverText t, std::uint32_t lcid);
std::string_view DriverCaption(DriverText t);
// The text with its %s (if it has one) replaced by `detail`.
std::string DriverMessageText(DriverText t, std::uint32_t lcid, std::string_view detail);
// Shows the text in the locale of gSystemLcid, its %s replaced by `detail`.
void ShowDriverMessage(DriverText t, std::string_view detail = {});

// A list of colour counts as the message of the locale names it: "4, 6 or 8",
// "1 to 6 or 8" (Chinese: "4、6或8", "1至6或8"); counts in ascending order.
std::string DriverColourCounts(const std::vector<std::uint32_t>& counts, std::uint32_t lcid);

}  // namespace palvor::engine
