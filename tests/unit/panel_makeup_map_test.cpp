// The closed-nozzle map: where each nozzle and row flag lives, the stored sum
// against a sum written out here, and the leading-number rule of the nozzle edit.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "panel/makeup_map.h"

namespace palvor::panel {
namespace {

TEST(MakeupMap, OffsetsOfNozzlesAndRowFlags) {
  struct Case {
    std::size_t h, c, n, nozzle, flag;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 16385},         // Y2
      {0, 0, 5, 5, 16385},         //
      {0, 3, 0, 6144, 16388},      // M1
      {0, 7, 5, 14341, 16392},     // K1
      {0, 7, 399, 14735, 16392},   // last nozzle of the last row
      {1, 0, 0, 400, 16397},       // a second head starts 400 bytes in, 12 flags on
      {4, 2, 399, 6095, 16435},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "h " << k.h << " c " << k.c << " n " << k.n);
    EXPECT_EQ(NozzleOffset(k.h, k.c, k.n), k.nozzle);
    EXPECT_EQ(RowFlagOffset(k.h, k.c), k.flag);
  }
}

// Word sum written out independently: start 0xACCC (seed 204), little-endian
// words, the odd last byte alone, carries folded back.
std::uint16_t ReferenceSum(const MakeupMap& m) {
  std::uint32_t acc = 0xACCC;
  for (std::size_t i = 0; i + 1 < kMakeupChecksumOffset; i += 2) acc += m[i] | (m[i + 1] << 8);
  acc += m[kMakeupChecksumOffset - 1];
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return static_cast<std::uint16_t>(acc);
}

TEST(MakeupMap, ChecksumCoversEveryByteBeforeItAndTheOddLastOneAlone) {
  MakeupMap m{};
  EXPECT_EQ(MakeupChecksum(m), 0xACCC);
  m[kMakeupChecksumOffset - 1] = 0x01;  // the odd byte counts as a low byte
  EXPECT_EQ(MakeupChecksum(m), 0xACCD);
  m[kMakeupChecksumOffset] = 0xFF;  // the sum's own bytes are outside it
  m[kMakeupChecksumOffset + 1] = 0xFF;
  EXPECT_EQ(MakeupChecksum(m), 0xACCD);
  for (std::size_t i = 0; i < kMakeupChecksumOffset; i += 97) m[i] = static_cast<std::uint8_t>(i * 31 + 7);
  EXPECT_EQ(MakeupChecksum(m), ReferenceSum(m));
  m.fill(0xFF);
  EXPECT_EQ(MakeupChecksum(m), ReferenceSum(m));
}

TEST(MakeupMap, NozzleNumberFromTheLeadingDecimal) {
  struct Case {
    std::string_view text;
    std::optional<int> nozzle;
  };
  const Case cases[] = {
      {"7", 7},        {"399", 399},   {"0", 0},           {"008", 8},  // decimal, never octal
      {"009", 9},      {"12abc", 12},  {"  42", 42},       {"+5", 5},   {"-0", 0},
      {"400", {}},     {"-1", {}},     {"-399", {}},       {"4294967295", {}},
      {"4294967696", {}},  // wraps to 400 in 32 bits, still out of range
      {"4294967297", {}},  // would wrap to 1
      {"99999999999", {}}, {"abc", {}}, {"-", {}},         {" ", {}},   {"", {}},
      {"0x10", 0},         {"1 2", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text));
    EXPECT_EQ(NozzleFromText(k.text), k.nozzle);
  }
}

}  // namespace
}  // namespace palvor::panel
