// The committed mask data (see tools/gen_mask_tables): one hex digit per mask
// byte, rows back to back. Read only through soft_dot_tables.h and
// intake_tables.h, which unpack it once.
#pragma once
#include <cstdint>

namespace palvor::engine::mask_data {

extern const char kSoft180Level0[];  // 51 rows x 900
extern const char kSoft180Level1[];  // 36 rows x 900
extern const char kSoft180Level2[];  // 54 rows x 900
extern const char kSoft90Level0[];   // 40 rows x 512
extern const char kSoft90Level1[];   // 32 rows x 512
extern const char kSoft90Level2[];   // 16 rows x 512
extern const char kSoft48x128[];     // 48 rows x 128
extern const char kWhite1[];         // 360 rows x 356 each
extern const char kWhite2[];
extern const char kWhite3[];
extern const char kWhite4[];
extern const char kWhite5[];
extern const char kWhite7[];
extern const char kWhite8[];
extern const char kWhite9[];

// The mask byte of one hex digit: each set bit gives a pixel mask of 3.
inline std::uint8_t ExpandMaskDigit(char c) {
  const unsigned v = (c >= '0' && c <= '9') ? unsigned(c - '0') : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10) : 0;
  return static_cast<std::uint8_t>(((v & 8) ? 0xC0 : 0) | ((v & 4) ? 0x30 : 0) | ((v & 2) ? 0x0C : 0) |
                                   ((v & 1) ? 0x03 : 0));
}

}  // namespace palvor::engine::mask_data
