// The swath header: a hand-written golden record for one swath, then the
// firmware-dependent bytes as a table over versions and hold windows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "link/swath_header.h"

namespace palvor::link {
namespace {

// Reads a little-endian 16-bit value at offset o. For example, the golden bytes 0x64, 0x00 at
// offset 38 give 100, which is the low half of Pstart 0x00010064.
std::uint16_t U16(const std::array<std::uint8_t, kSwathHeaderSize>& h, std::size_t o) {
  return static_cast<std::uint16_t>(h[o] | (h[o + 1] << 8));
}
// Joins two U16 reads with the lower offset as the low half. For example, bytes 56..59 of the
// golden header, 0x64 0x00 0x64 0x00, give 100 * 65536 + 100 = 6,553,700.
std::uint32_t U32(const std::array<std::uint8_t, kSwathHeaderSize>& h, std::size_t o) {
  return U16(h, o) | (static_cast<std::uint32_t>(U16(h, o + 2)) << 16);
}

// Gives each field a distinct value so that every one can be found in the encoded bytes. With hold
// set, there are four windows built as (start, start + 32), or (0, 0) for a zero start. Window 2,
// for example, becomes HoldStart[4] = 300 and HoldStart[5] = 332.
void Fill(SwathRecord& r, bool hold) {
  r.DataSize = 0x00012345;
  r.Pstart = 0x00010064;  // only the low 16 bits travel
  r.PEnd = 0x0200;
  r.NextStart = 0x0300;
  r.Feed = 0x0A0B0C0D;
  r.Dir = 0;
  r.LampWord = 0x0102;
  r.FeedUnits = 0x0777;
  r.HoldStart = {};
  r.HoldCount = 0;
  r.Mode = 0;
  if (hold) {
    r.Mode = kSwathModeHold;
    r.HoldCount = 4;
    const std::uint16_t starts[4] = {100, 0, 300, 200};
    for (int i = 0; i < 4; ++i) {
      r.HoldStart[2 * i] = starts[i];
      r.HoldStart[2 * i + 1] = starts[i] ? starts[i] + 32 : 0;
    }
  }
}

TEST(SwathHeader, GoldenRecordFirmware669WithHoldWindows) {
  SwathRecord r;
  Fill(r, true);
  std::array<std::uint8_t, kSwathHeaderSize> h;
  // Prefills with 0xEE so that any byte the encoder does not write stands out. The check from byte
  // 60 onward expects 0, so the encoder has to clear the tail itself.
  h.fill(0xEE);
  // The second input, 3, is expected as 1800 at bytes 36..37. The third input, 0x11223344, is
  // expected as the serial at bytes 52..55.
  Hr_EncodeSwathHeader(h, r, SwathHeaderInput{669, 3, 0x11223344, {0x55667788, 0x0001ABCD}});
  std::array<std::uint8_t, 56> golden = {
      0x09, 0x47, 0x00, 0x00,  0x45, 0x23, 0x01, 0x00,  // word, DataSize
      0x88, 0x77, 0x66, 0x55,  0xCD, 0xAB, 0x00, 0x00,  // area, length (low 16 bits)
      0x00, 0x00, 0x00, 0x00,  0x00, 0x00, 0x00, 0x00,
      0x00, 0x02, 0x01, 0x00,                           // lamp word * 256
      0xCB, 0xDF, 0x00, 0x00,                           // hold mode word, dir 0
      0x0D, 0x0C, 0x0B, 0x0A,                           // feed
      0x08, 0x07,                                       // 3 * 600 = 1800
      0x64, 0x00, 0x00, 0x02,                           // Pstart, PEnd
      0x09, 0x07,                                       // HoldCount*2 | dir 0 ; mask
      0x00, 0x03, 0x05, 0x00,                           // NextStart, delay 5
      0x00, 0x00, 0x00, 0x00,                           // no feed units on 669
      0x44, 0x33, 0x22, 0x11,                           // serial
  };
  for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(h[i], golden[i]) << "byte " << i;
  // The golden rows cover bytes 0..55 only. The hold word at 56..59 is checked here as 100 in each
  // half.
  EXPECT_EQ(U32(h, 56), (200u - 100u) * 65536u + 100u);
  for (std::size_t i = 60; i < h.size(); ++i) ASSERT_EQ(h[i], 0) << "byte " << i;
}

// One row of expected firmware-dependent bytes for a firmware number with or without hold windows.
// Each field is named after the offset it checks.
struct FwCase {
  std::uint16_t fw;
  bool hold;
  std::uint16_t mode_word;  // bytes 28..29
  std::uint8_t b31;
  std::uint8_t b42;
  std::uint8_t mask;
  std::uint16_t w48;
  std::uint32_t hold_word;
};

TEST(SwathHeader, FirmwareBranches) {
  // Windows 100, 0, 300 (0x012C), 200; dir 0; FeedUnits 0x777.
  const FwCase cases[] = {
      {668, true, 0xCFCB, 0x2C, 0x09, 0x01, 200, 0 * 65536u + 100},
      {668, false, 0x0100, 0x00, 0x01, 0x00, 0, 0},
      {669, true, 0xDFCB, 0x00, 0x09, 0x07, 0, 100u * 65536 + 100},
      {669, false, 0x0100, 0x00, 0x01, 0x00, 0, 0xFFFF},
      {670, true, 0xDFCB, 0x00, 0x09, 0x07, 0x777, 100u * 65536 + 100},
      {670, false, 0x0100, 0x00, 0x01, 0x00, 0x777, 0xFFFF},
      {364, false, 0x0100, 0x00, 0x01, 0x00, 0, 0},
      {365, false, 0x0100, 0x00, 0x01, 0x00, 0x777, 0},
      {366, false, 0x0100, 0x00, 0x01, 0x00, 0x777, 0},
      {368, false, 0x0100, 0x00, 0x01, 0x00, 0x777, 0},
      {366, true, 0xCFCB, 0x2C, 0x09, 0x01, 200, 100},
      {369, false, 0x0100, 0x00, 0x01, 0x00, 0, 0},
  };
  // Rows of the same firmware differ between hold and no hold. Across firmwares, 668 hold expects
  // 200 at byte 48 and 100 as the hold word. 669 and 670 without hold expect 0xFFFF as the hold
  // word. 365..368 carry FeedUnits 0x777 at 48, while 364 and 369 expect 0 there.
  for (const auto& c : cases) {
    SwathRecord r;
    Fill(r, c.hold);
    if (!c.hold) {  // windows present in the record but not announced by the mode
      r.HoldStart[0] = 0;
    }
    // Zero-filled here, unlike the golden test, so each row checks only the bytes it names.
    std::array<std::uint8_t, kSwathHeaderSize> h{};
    Hr_EncodeSwathHeader(h, r, SwathHeaderInput{c.fw, 0, 1, {}});
    const std::string at = "fw " + std::to_string(c.fw) + (c.hold ? " hold" : "");
    EXPECT_EQ(U16(h, 28), c.mode_word) << at;
    EXPECT_EQ(h[31], c.b31) << at;
    EXPECT_EQ(h[42], c.b42) << at;
    EXPECT_EQ(h[43], c.mask) << at;
    EXPECT_EQ(U16(h, 48), c.w48) << at;
    EXPECT_EQ(U32(h, 56), c.hold_word) << at;
  }
}

// Runs modes 0 to 3 on firmware 700. Two window starts, 100 and 150, are set so that the hold word
// has something to carry. For example, mode 0 expects (150 - 100) * 65536 + 100 = 3,276,900 at 56.
TEST(SwathHeader, SpecialModesAndDirection) {
  struct {
    std::uint16_t mode;
    std::uint8_t dir;
    std::uint8_t b29;
    std::uint16_t delay;
  } cases[] = {{0, 1, 0x01, 0}, {1, 1, 0xBB, 5}, {2, 0, 0xBD, 0x0605}, {3, 1, 0xBF, 5}};
  for (const auto& c : cases) {
    SwathRecord r;
    r.Mode = c.mode;
    r.Dir = c.dir;
    r.HoldStart[0] = 100;
    r.HoldStart[2] = 150;
    std::array<std::uint8_t, kSwathHeaderSize> h{};
    Hr_EncodeSwathHeader(h, r, SwathHeaderInput{700, 0, 1, {}});
    EXPECT_EQ(h[28], 0) << c.mode;
    EXPECT_EQ(h[29], c.b29) << c.mode;
    EXPECT_EQ(h[30], c.dir) << c.mode;
    // Byte 42 is expected to be 1 exactly when dir is 0, whatever the mode.
    EXPECT_EQ(h[42], c.dir == 0 ? 1 : 0) << c.mode;
    // The delay word at 46 is expected as 0 in mode 0, 5 in modes 1 and 3, and 0x0605 in mode 2.
    EXPECT_EQ(U16(h, 46), c.delay) << c.mode;
    // The hold word travels in mode 0 only.
    EXPECT_EQ(U32(h, 56), c.mode == 0 ? 50u * 65536 + 100 : 0u) << c.mode;
  }
}

}  // namespace
}  // namespace palvor::link
