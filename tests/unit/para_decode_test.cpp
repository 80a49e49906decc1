// Parameter-reply decoding against golden replies. The reply holds a distinct
// value at every source offset (g(i)); the expected block is built here from
// the field tables of the parameter block, written out by hand (block offset,
// reply offset, bytes), never from the decoder. Every byte the decoder must not
// write stays at the sentinel 0xEE.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "link/printer_para.h"

namespace {

using namespace palvor::link;
using Reply = std::array<std::uint8_t, kNetReplySize>;
using Block = PrinterParaBlock;
// Every block byte starts at 0xEE, so a byte the decoder writes by mistake differs from the
// expected block.
constexpr std::uint8_t kSentinel = 0xEE;

// Neighbouring offsets always differ; the pattern repeats only every 251 bytes.
std::uint8_t g(std::size_t i) { return static_cast<std::uint8_t>((i * 13 + 7) % 251 + 1); }

// g(i) is 1 to 251 and never zero, so no field is zero and the zero replacements stay out of
// golden cases; bytes 1 and 3 pick the generation, 84-85 hold the version low byte first, 158
// holds rev2.
Reply GoldenReply(bool second, std::uint16_t version, std::uint8_t rev2) {
  Reply r{};
  for (std::size_t i = 4; i < r.size(); ++i) r[i] = g(i);
  r[0] = 3;
  r[1] = second ? 1 : 0;
  r[2] = 0;
  r[3] = second ? 1 : 0;
  r[84] = static_cast<std::uint8_t>(version & 0xFF);
  r[85] = static_cast<std::uint8_t>(version >> 8);
  r[158] = rev2;
  r[13] = 6;  // a speed that maps to itself
  return r;
}

struct Run {
  std::size_t block, reply, n;
};
void Copy(Block& e, const Reply& r, std::initializer_list<Run> runs) {
  for (const Run& x : runs)
    for (std::size_t i = 0; i < x.n; ++i) e[x.block + i] = r[x.reply + i];
}
// Stores v low byte first, the order every 16-bit block field is read back in these tests.
void Set16(Block& e, std::size_t at, unsigned v) {
  e[at] = static_cast<std::uint8_t>(v);
  e[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
unsigned W(const Reply& r, std::size_t at) { return r[at] | (r[at + 1] << 8); }
// Raw speeds 6 and 7 pass through; every other value, zero included, becomes 5.
std::uint8_t Speed(std::uint8_t v) { return (v == 6 || v == 7) ? v : 5; }

// The first-generation field table.
Block ExpectedOld(const Reply& r, std::uint16_t storedVersion) {
  Block e;
  e.fill(kSentinel);
  // Fixed fields: 0x4955 at offset 0, stored as 0x55 then 0x49, 1 at 2 and 25 at 56.
  Set16(e, 0, 0x4955);
  e[2] = 1;
  e[56] = 25;
  Copy(e, r, {{4, 26, 2}, {8, 28, 2}, {28, 125, 2}, {32, 34, 2}, {36, 130, 2}, {38, 132, 2}, {40, 40, 2},
              {42, 36, 2}, {44, 123, 2}, {46, 66, 2}, {50, 7, 1}, {53, 169, 1}, {88, 50, 2}, {90, 17, 1},
              {92, 90, 2}, {94, 80, 2}, {100, 134, 2}, {102, 48, 2}, {126, 62, 2}, {128, 38, 2}});
  e[49] = Speed(r[13]);
  e[91] = r[73] & 15;
  Set16(e, 96, W(r, 88));
  Set16(e, 98, 0);
  Set16(e, 136, W(r, 82));
  Set16(e, 138, 0);
  // The caller passes the version to store; first-generation decoding stores 332 for any version
  // above 332, as VersionsAndRev2 shows.
  Set16(e, 134, storedVersion);
  // Reply byte 86 is the high byte and byte 92 the low byte.
  Set16(e, 150, r[86] * 256 + r[92]);
  // Eight 6-byte records from offset 154, one per resolution: two words scaled from the 600 values
  // with integer division, e.g. 53 at 225 gives 53*225/600 = 19, then the low bytes of words 32
  // and 28.
  const unsigned in = e[4] | (e[5] << 8), out = e[8] | (e[9] << 8);
  const unsigned res[8] = {225, 300, 450, 600, 900, 1200, 1800, 2400};
  for (int k = 0; k < 8; ++k) {
    Set16(e, 154 + 6 * k, in * res[k] / 600);
    Set16(e, 156 + 6 * k, out * res[k] / 600);
    e[158 + 6 * k] = e[32];
    e[159 + 6 * k] = e[28];
  }
  return e;
}

// The second-generation field table (version 333 or more).
Block ExpectedNew(const Reply& r, std::uint16_t version, std::uint8_t rev2) {
  // Starts from the first-generation block with the version uncapped, then overwrites fields from
  // second-generation offsets, so unlisted bytes keep first-generation values.
  Block e = ExpectedOld(r, version);
  Copy(e, r, {{4, 18, 2},    {6, 24, 2},    {8, 20, 2},    {10, 30, 2},   {12, 22, 2},   {14, 32, 2},
              {16, 16, 2},   {18, 42, 2},   {20, 52, 2},   {22, 60, 2},   {24, 54, 2},   {26, 64, 2},
              {28, 56, 2},   {30, 68, 2},   {32, 46, 2},   {34, 70, 2},   {44, 123, 2},  {46, 66, 2},
              {60, 118, 2},  {64, 120, 1},  {67, 106, 8},  {76, 74, 2},   {78, 76, 2},   {80, 78, 2},
              {82, 96, 2},   {84, 98, 2},   {86, 100, 2},  {91, 73, 1},   {104, 115, 1}, {105, 114, 1},
              {142, 116, 2}, {154, 186, 48}, {202, 234, 2}, {206, 102, 2}, {208, 104, 2}, {222, 160, 8},
              {230, 156, 4}, {146, 44, 2}});
  // Offset 62 holds reply byte 120 zero-extended to a word; 64 holds the same byte again.
  Set16(e, 62, r[120]);
  if (rev2 >= 160) {
    Copy(e, r, {{234, 16, 2}, {236, 148, 4}, {240, 22, 2}, {242, 152, 2}, {244, 52, 4}, {248, 154, 2},
                {250, 24, 2}, {252, 30, 4}, {256, 42, 2}, {258, 60, 2}, {260, 64, 2}, {262, 68, 4}});
    const std::size_t src2[32] = {76,  77,  78,  79,  80,  81,  82,  83,  158, 159, 196,
                                  198, 197, 199, 200, 201, 84,  85,  86,  87,  154, 156,
                                  155, 157, 182, 183, 190, 192, 191, 193, 194, 195};
    // These 32 bytes come from the block itself, so they must follow the copies that filled 76 to
    // 201.
    for (std::size_t i = 0; i < 32; ++i) e[266 + i] = e[src2[i]];
  }
  // The 450 record from the 600 record.
  e[166] = static_cast<std::uint8_t>(e[172] * 450 / 600);
  e[167] = e[173];
  e[168] = static_cast<std::uint8_t>(e[174] * 450 / 600);
  e[169] = e[175];
  e[170] = e[176];
  e[171] = e[177];
  // Version 342 or more adds fields read from reply offsets up to 571.
  if (version >= 342)
    Copy(e, r, {{110, 338, 12}, {204, 336, 2}, {298, 460, 110}, {408, 458, 2}, {410, 570, 2}});
  return e;
}

void ExpectBlocksEqual(const Block& want, const Block& got) {
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(int(want[i]), int(got[i])) << "block offset " << i;
}

Block Sentinel() {
  Block b;
  b.fill(kSentinel);
  return b;
}

class ParaDecode : public ::testing::Test {
protected:
  // The decoder keeps gParaPrint and the voltage types in globals, so each test starts from
  // ResetPrinterPara.
  void SetUp() override { ResetPrinterPara(); }
};

TEST_F(ParaDecode, FirstGenerationGolden) {
  const Reply r = GoldenReply(false, 300, 0);
  Block b = Sentinel();
  // Nonzero starting values show the first-generation decode clears all three globals.
  gParaPrint = 9;
  gVoltType = 9;
  gVoltTypeCopy = 9;
  Hr_DecodeParaOld(b, r);
  ExpectBlocksEqual(ExpectedOld(r, 300), b);
  EXPECT_EQ(gParaPrint, 0);
  EXPECT_EQ(gVoltType, 0);
  EXPECT_EQ(gVoltTypeCopy, 0);
  // A few fields written out as numbers.
  EXPECT_EQ(b[0], 0x55);
  EXPECT_EQ(b[1], 0x49);
  EXPECT_EQ(b[134], 300 & 0xFF);
  EXPECT_EQ(b[135], 300 >> 8);
  EXPECT_EQ(b[4], g(26));
  EXPECT_EQ(b[5], g(27));
}

TEST_F(ParaDecode, ZeroReplacementsAndResolutionTable) {
  Reply r = GoldenReply(false, 300, 0);
  // Zeroing both bytes of a source word triggers its replacement: w26 to 53, w28 to 180, w125 to
  // 26, w34 to 22, w50 to 4800.
  for (std::size_t i : {26, 27, 28, 29, 125, 126, 34, 35, 50, 51}) r[i] = 0;
  Block b = Sentinel();
  Hr_DecodeParaOld(b, r);
  auto u16 = [&](std::size_t at) { return b[at] | (b[at + 1] << 8); };
  EXPECT_EQ(u16(4), 53);
  EXPECT_EQ(u16(8), 180);
  EXPECT_EQ(u16(28), 26);
  EXPECT_EQ(u16(32), 22);
  EXPECT_EQ(u16(88), 4800);
  // In = 53 * r / 600, Oout = 180 * r / 600, H = 22, L = 26.
  const int in[8] = {19, 26, 39, 53, 79, 106, 159, 212};
  const int out[8] = {67, 90, 135, 180, 270, 360, 540, 720};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(u16(154 + 6 * k), in[k]) << k;
    EXPECT_EQ(u16(156 + 6 * k), out[k]) << k;
    // The record's last two bytes take the replaced H and L values, not the zeros.
    EXPECT_EQ(b[158 + 6 * k], 22) << k;
    EXPECT_EQ(b[159 + 6 * k], 26) << k;
  }
}

TEST_F(ParaDecode, SecondGenerationZeroReplacements) {
  Reply r = GoldenReply(true, 342, 160);
  // The second generation reads the same five fields from offsets 18, 20, 56, 46 and 50, with the
  // same replacements.
  for (std::size_t i : {18, 19, 20, 21, 56, 57, 46, 47, 50, 51}) r[i] = 0;
  Block b = Sentinel();
  Hr_DecodeParaNew(b, r);
  auto u16 = [&](std::size_t at) { return b[at] | (b[at + 1] << 8); };
  EXPECT_EQ(u16(4), 53);
  EXPECT_EQ(u16(8), 180);
  EXPECT_EQ(u16(28), 26);
  EXPECT_EQ(u16(32), 22);
  EXPECT_EQ(u16(88), 4800);
}

TEST_F(ParaDecode, SpeedMapping) {
  const struct {
    std::uint8_t raw, speed;
  } cases[] = {{7, 7}, {6, 6}, {5, 5}, {0, 5}, {8, 5}, {9, 5}, {14, 5}, {255, 5}};
  for (bool second : {false, true}) {
    for (const auto& c : cases) {
      // Decoded through Hr_DecodeParaReply in both generations, so the mapping is checked on
      // whichever decoder bytes 1 and 3 select.
      Reply r = GoldenReply(second, second ? 342 : 300, 160);
      r[13] = c.raw;
      Block b = Sentinel();
      Hr_DecodeParaReply(b, r);
      EXPECT_EQ(b[49], c.speed) << "raw " << int(c.raw) << " second " << second;
    }
  }
}

// Version boundaries and the rev2 switch: the expected block follows the
// tables for each version.
TEST_F(ParaDecode, VersionsAndRev2) {
  // In these cases a first-generation reply uses the old table and stores at most 332; a
  // second-generation reply uses the new table from version 333 and the old one below it, version
  // unchanged.
  const struct {
    bool second;
    std::uint16_t version;  // in the reply
    std::uint8_t rev2;
    std::uint16_t stored;   // at block offset 134
    bool newFields;
    std::uint8_t paraPrint;
  } cases[] = {
      {false, 300, 160, 300, false, 0}, {false, 332, 160, 332, false, 0}, {false, 333, 160, 332, false, 0},
      {false, 500, 160, 332, false, 0}, {true, 300, 160, 300, false, 0},  {true, 332, 160, 332, false, 0},
      {true, 333, 160, 333, true, 0},   {true, 341, 160, 341, true, 0},   {true, 342, 160, 342, true, 0},
      {true, 500, 160, 500, true, 0},   {true, 342, 159, 342, true, 0},   {true, 500, 255, 500, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "second " << c.second << " version " << c.version << " rev2 " << int(c.rev2));
    const Reply r = GoldenReply(c.second, c.version, c.rev2);
    Block b = Sentinel();
    // The return value reports whether the reply was decoded as second generation.
    EXPECT_EQ(Hr_DecodeParaReply(b, r), c.second);
    const Block want = c.newFields ? ExpectedNew(r, c.version, c.rev2) : ExpectedOld(r, c.stored);
    ExpectBlocksEqual(want, b);
    EXPECT_EQ(b[134] | (b[135] << 8), c.stored);
    if (c.newFields) {
      // gParaPrint comes from the low nibble of reply byte 93, with 0 turned into 1; both voltage
      // globals take reply byte 113.
      const std::uint8_t pp = r[93] & 15;
      EXPECT_EQ(gParaPrint, pp ? pp : 1);
      EXPECT_EQ(gVoltType, r[113]);
      EXPECT_EQ(gVoltTypeCopy, r[113]);
    } else {
      EXPECT_EQ(gParaPrint, 0);
      EXPECT_EQ(gVoltType, 0);
    }
  }
}

TEST_F(ParaDecode, VersionHighBitsAreMasked) {
  Reply r = GoldenReply(true, 500, 160);
  // Version 500 is 0x01F4; setting the top two bits makes byte 85 0xC1, yet the decoded version
  // must stay 500.
  r[85] = static_cast<std::uint8_t>((500 >> 8) | 0xC0);
  Block b = Sentinel();
  Hr_DecodeParaNew(b, r);
  EXPECT_EQ(b[134] | (b[135] << 8), 500);
  EXPECT_EQ(ParaReplyVersion(r), 500);
}

TEST_F(ParaDecode, ParaPrintZeroBecomesOne) {
  Reply r = GoldenReply(true, 342, 160);
  r[93] = 0x30;  // low nibble 0
  Block b = Sentinel();
  Hr_DecodeParaNew(b, r);
  EXPECT_EQ(gParaPrint, 1);
  r[93] = 0x3A;
  Hr_DecodeParaNew(b, r);
  EXPECT_EQ(gParaPrint, 0x0A);
}

// The 450 record comes from the 600 record even when the reply's own 450
// record says otherwise.
TEST_F(ParaDecode, Record450RebuiltFrom600) {
  Reply r = GoldenReply(true, 342, 160);
  const std::uint8_t rec600[6] = {200, 0x12, 120, 0x34, 0x56, 0x78};
  // The 600 record is reply bytes 204 to 209 and lands at block 172; the reply's 450 record at 198
  // to 203 holds 0x99 and must not survive.
  for (int i = 0; i < 6; ++i) r[186 + 18 + i] = rec600[i];
  for (int i = 0; i < 6; ++i) r[186 + 12 + i] = 0x99;
  Block b = Sentinel();
  Hr_DecodeParaNew(b, r);
  // 200*450/600 = 150 and 120*450/600 = 90; the other four bytes are copied.
  const std::uint8_t want450[6] = {150, 0x12, 90, 0x34, 0x56, 0x78};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[166 + i], want450[i]) << i;
}

// A reply shorter than the fields read decodes as zeros past its end, even
// when the caller's buffer holds an older, longer reply there.
TEST_F(ParaDecode, ShortReplyReadsZerosPastItsEnd) {
  const Reply full = GoldenReply(true, 342, 160);
  Block b = Sentinel();
  // Only the first 200 bytes are passed, so every field from reply byte 200 on reads as zero.
  Hr_DecodeParaNew(b, std::span<const std::uint8_t>(full.data(), 200));
  auto u16 = [&](std::size_t at) { return b[at] | (b[at + 1] << 8); };
  EXPECT_EQ(u16(134), 342);           // bytes 84, 85 were received
  EXPECT_EQ(b[154], g(186));          // r186..r199 were received
  EXPECT_EQ(b[159], g(191));
  for (std::size_t i = 172; i < 178; ++i) EXPECT_EQ(b[i], 0) << i;  // 600 record, r204..r209
  for (std::size_t i = 166; i < 172; ++i) EXPECT_EQ(b[i], 0) << i;  // 450 rebuilt from it
  for (std::size_t i = 196; i < 202; ++i) EXPECT_EQ(b[i], 0) << i;  // r228..r233
  EXPECT_EQ(u16(202), 0);             // w234
  for (std::size_t i = 298; i < 408; ++i) EXPECT_EQ(b[i], 0) << i;  // r460..r569
  EXPECT_EQ(u16(410), 0);             // w570

  Block old = Sentinel();
  // Cut at 100 bytes, the first-generation decode still sees version 342 at bytes 84-85 and stores
  // it as 332.
  Hr_DecodeParaOld(old, std::span<const std::uint8_t>(full.data(), 100));
  EXPECT_EQ(old[36] | (old[37] << 8), 0);  // w130 not received
  EXPECT_EQ(old[28] | (old[29] << 8), 26); // w125 not received: the zero replacement
  EXPECT_EQ(old[53], 0);                   // r169
  EXPECT_EQ(old[134] | (old[135] << 8), 332);

  Block none = Sentinel();
  // With no bytes at all the replacements still put 53 at block 4, while the version reads as 0.
  Hr_DecodeParaReply(none, std::span<const std::uint8_t>());
  EXPECT_EQ(none[4] | (none[5] << 8), 53);
  EXPECT_EQ(none[134] | (none[135] << 8), 0);
}

TEST_F(ParaDecode, GenerationChosenByByte1OrByte3) {
  const struct {
    std::uint8_t b1, b3;
    bool second;
  } cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {0x47, 0x80, true}};
  for (const auto& c : cases) {
    Reply r = GoldenReply(true, 342, 160);
    r[1] = c.b1;
    r[3] = c.b3;
    Block b = Sentinel();
    EXPECT_EQ(Hr_DecodeParaReply(b, r), c.second);
    // The first-generation table leaves offset 6 untouched, so a sentinel there shows the old
    // decoder ran.
    EXPECT_EQ(b[6] != kSentinel, c.second) << int(c.b1) << "/" << int(c.b3);
  }
}

}  // namespace
