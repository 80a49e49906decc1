// The board's start-up settings: the strict parsers of the command line's
// parameter bytes and search quad, and what the settings do to the
// controller's parameter reply and the discovery answer.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board/board_settings.h"

namespace palvor::board {
namespace {

// Every case seeds the output with one entry at offset 5 and checks it is still first afterwards.
// The parser therefore appends rather than replaces. A failing text appends nothing, even when
// earlier parts were good: "10=1,x=2" adds neither pair. A passing text appends its pairs in text
// order, and hex and decimal may be mixed.
TEST(BoardSettings, ParaBytesParseWholeOrNotAtAll) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::pair<std::size_t, int>> want;
  } const cases[] = {
      {"0x49=1", true, {{0x49, 1}}},
      {"73=0x01,527=255,0=0", true, {{73, 1}, {527, 255}, {0, 0}}},
      {"528=1", false, {}},       // past the block
      {"10=256", false, {}},      // not a byte
      {"10=1,", false, {}},       // empty part
      {"10", false, {}},          // no value
      {"=5", false, {}},
      {"10=-1", false, {}},
      {"10=1,x=2", false, {}},    // one bad part spoils the text
      {"0x=1", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ParaByte> out{{5, 9}};
    EXPECT_EQ(parse_para_bytes(c.text, &out), c.ok);
    // The size check comes first, so a failing parse that leaked a partial pair would stop the
    // loop here, before any value is compared.
    ASSERT_EQ(out.size(), 1 + c.want.size());
    EXPECT_EQ(out[0].offset, 5u);  // what was there stays
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(out[1 + i].offset, c.want[i].first);
      EXPECT_EQ(out[1 + i].value, c.want[i].second);
    }
  }
}

TEST(BoardSettings, QuadParsesFourBytes) {
  struct Case {
    const char* text;
    bool ok;
    std::array<std::uint8_t, 4> want;
  } const cases[] = {
      {"12.128.10.255", true, {12, 128, 10, 255}},
      {"0x12.0x80.0x0A.0xFF", true, {0x12, 0x80, 0x0A, 0xFF}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.256", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.4 ", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The quad starts as 9s so a rejected text can be seen to write nothing. A trailing space, an
    // empty part, a fifth part or 256 each reject the whole text.
    std::array<std::uint8_t, 4> q{9, 9, 9, 9};
    EXPECT_EQ(parse_quad(c.text, &q), c.ok);
    EXPECT_EQ(q, c.ok ? c.want : (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
  }
}

TEST(BoardSettings, SettingsLayOverTheBlockAndTheSearchIdentity) {
  std::array<std::uint8_t, kParaBlockSize> block{};
  // A vector one byte short or one byte long is refused and the block is left untouched, which is
  // why block[0] is still 0 after both calls. Only a vector of exactly kParaBlockSize bytes is
  // copied in.
  EXPECT_FALSE(block_from_bytes(std::vector<std::uint8_t>(kParaBlockSize - 1, 7), &block));
  EXPECT_FALSE(block_from_bytes(std::vector<std::uint8_t>(kParaBlockSize + 1, 7), &block));
  EXPECT_EQ(block[0], 0);
  ASSERT_TRUE(block_from_bytes(std::vector<std::uint8_t>(kParaBlockSize, 7), &block));

  BoardController c;
  ControllerSettings s;
  s.block = block;
  // Offset 0x49 is written twice and read back as 2, so the bytes are laid over the copied block
  // in list order. Offsets not named, such as 0, keep the block's 7.
  s.bytes = {{0x49, 1}, {0x49, 2}, {0x1E4, 0x33}};  // later bytes win
  s.firmware = 0x7FFF;                              // 14 bits are carried
  apply_settings(c, s);
  c.with_params([](ParaStore& p) {
    EXPECT_EQ(p.block[0], 7);
    EXPECT_EQ(p.block[0x49], 2);
    EXPECT_EQ(p.block[0x1E4], 0x33);
    // 0x7FFF comes back as 0x3FFF, so the top bit of the 15 set bits is dropped.
    EXPECT_EQ(p.firmware_version, 0x3FFF);
    return 0;
  });

  DiscoveryConfig base;
  base.plain_arp = true;
  DiscoverySettings d;
  d.status = 2;
  d.quad = std::array<std::uint8_t, 4>{0x12, 0x80, 0x0A, 0xFF};
  const DiscoveryConfig got = apply_settings(base, d);
  EXPECT_TRUE(got.plain_arp);  // the rest stays
  EXPECT_EQ(got.identity.status, 2);
  EXPECT_EQ(got.identity.quad, (std::array<std::uint8_t, 4>{0x12, 0x80, 0x0A, 0xFF}));
  // Default settings leave the identity's status and quad as they were in base.
  const DiscoveryConfig same = apply_settings(base, DiscoverySettings{});
  EXPECT_EQ(same.identity.status, base.identity.status);
  EXPECT_EQ(same.identity.quad, base.identity.quad);
}

}  // namespace
}  // namespace palvor::board
