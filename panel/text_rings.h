// The two rings of text conversions between UTF-16 and the narrow side (UTF-8
// here). Each ring has ten slots; a result stays valid until nine further
// conversions in the same direction have been made. gConvLock makes each
// conversion atomic with respect to other threads.
#pragma once
#include <mutex>
#include <string_view>

namespace palvor::panel {

extern std::mutex gConvLock;
inline constexpr int kRingSlots = 10;

// UTF-8 (NUL-terminated) to UTF-16; malformed bytes become U+FFFD.
const char16_t* AnsiToWideRing(const char* text);
// UTF-16 (whole string, a copy) to NUL-terminated UTF-8.
const char* WideToAnsiRing(std::u16string_view text);

}  // namespace palvor::panel
