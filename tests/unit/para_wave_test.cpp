// The wave-information store: validity, the name texts, and the clamping of
// every length the printer sends (copied bytes, entry count, caller capacity).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/printer_para.h"

namespace {

using namespace palvor::link;

struct Entry {
  std::uint8_t letter, temp, w0, w1, w2, w3;
};

// Reply data as the dispatcher hands it over: u16 length at 2, u16 count at 4,
// 12-byte entries from 6.
std::vector<std::uint8_t> WaveData(std::uint16_t lengthField, std::uint16_t count, const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> d(6 + 12 * entries.size(), 0);
  d[2] = lengthField & 0xFF;
  d[3] = lengthField >> 8;
  d[4] = count & 0xFF;
  d[5] = count >> 8;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = d.data() + 6 + 12 * i;
    e[0] = entries[i].letter;
    e[1] = entries[i].temp;
    e[2] = entries[i].w0;
    e[3] = entries[i].w1;
    e[4] = entries[i].w2;
    e[5] = entries[i].w3;
    for (int k = 6; k < 12; ++k) e[k] = 0xA0 + k;
  }
  return d;
}

std::vector<std::string> Names(std::size_t capacity) {
  std::vector<WaveName> out(capacity);
  const int n = GetWaveNameList(out);
  std::vector<std::string> s;
  for (int i = 0; i < n; ++i) s.emplace_back(out[i].data());
  return s;
}

class WaveInfo : public ::testing::Test {
protected:
  void SetUp() override { ResetPrinterPara(); }
};

TEST_F(WaveInfo, ValidityRule) {
  const std::vector<Entry> two = {{'A', 30, 1, 2, 3, 4}, {'B', 31, 5, 6, 7, 8}};
  const struct {
    std::uint16_t length, count;
    bool valid;
  } cases[] = {
      {30, 2, true},       // 2 * 12 + 6
      {31, 2, false},      // length disagrees
      {6, 0, false},       // no entries
      {18, 0x0101, true},  // only the count's low byte takes part
  };
  for (const auto& c : cases) {
    const auto d = WaveData(c.length, c.count, two);
    Hr_StoreWaveInfo(d.data(), static_cast<std::int64_t>(d.size()));
    EXPECT_EQ(gWaveInfoValid, c.valid ? 1 : 0) << c.length << "/" << c.count;
  }
}

TEST_F(WaveInfo, NamesSkipUnprintableLetters) {
  const auto d = WaveData(54, 4, {{'A', 0, 0x01, 0x02, 0x03, 0x04},
                                  {0x1F, 0, 9, 9, 9, 9},
                                  {'z', 0, 0xAB, 0xCD, 0xEF, 0x10},
                                  {0x80, 0, 9, 9, 9, 9}});
  Hr_StoreWaveInfo(d.data(), static_cast<std::int64_t>(d.size()));
  ASSERT_EQ(gWaveInfoValid, 1);
  // Word bytes 5, 4, 3, 2 of the entry.
  EXPECT_EQ(Names(8), (std::vector<std::string>{"A 04030201", "z 10efcdab"}));
}

TEST_F(WaveInfo, InvalidInformationGivesNoNames) {
  const auto d = WaveData(99, 1, {{'A', 0, 1, 2, 3, 4}});
  Hr_StoreWaveInfo(d.data(), static_cast<std::int64_t>(d.size()));
  EXPECT_TRUE(Names(8).empty());
}

// A count whose low byte passes the check but whose whole value exceeds the
// entries received reads only the entries that were stored.
TEST_F(WaveInfo, CountClampedToStoredEntries) {
  const auto d = WaveData(18, 0x0101, {{'Q', 0, 1, 2, 3, 4}});
  Hr_StoreWaveInfo(d.data(), static_cast<std::int64_t>(d.size()));
  ASSERT_EQ(gWaveInfoValid, 1);
  EXPECT_EQ(Names(300), (std::vector<std::string>{"Q 04030201"}));
}

TEST_F(WaveInfo, NamesClampedToCallerCapacity) {
  std::vector<Entry> many;
  for (int i = 0; i < 5; ++i) many.push_back({static_cast<std::uint8_t>('A' + i), 0, 0, 0, 0, static_cast<std::uint8_t>(i)});
  const auto d = WaveData(6 + 12 * 5, 5, many);
  Hr_StoreWaveInfo(d.data(), static_cast<std::int64_t>(d.size()));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"A 00000000", "B 01000000"}));
  EXPECT_EQ(Names(0).size(), 0u);
}

TEST_F(WaveInfo, StoredLengthClamped) {
  std::vector<std::uint8_t> big(4000, 0x41);
  Hr_StoreWaveInfo(big.data(), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(gWaveInfoStored.load(), kWaveInfoSize);
  EXPECT_EQ(gWaveInfo[kWaveInfoSize - 1], 0x41);

  // A negative length (a reply shorter than its header) stores nothing and
  // leaves no stale entries behind.
  Hr_StoreWaveInfo(big.data(), -4);
  EXPECT_EQ(gWaveInfoStored.load(), 0u);
  EXPECT_EQ(gWaveInfoValid, 0);
  EXPECT_EQ(gWaveInfo[10], 0);
  Hr_StoreWaveInfo(nullptr, 100);
  EXPECT_EQ(gWaveInfoStored.load(), 0u);
}

TEST(WaveNameParse, Cases) {
  const struct {
    const char* text;
    bool ok;
    char letter;
    int number;
  } cases[] = {
      {"A$12", true, 'A', 12},  {"A$1234", false, 0, 0}, {" A$12", false, 0, 0}, {"", false, 0, 0},
      {"B", true, 'B', 0},      {"C 0102$7", true, 'C', 7}, {"D$", true, 'D', 0}, {"~$999", true, '~', 999},
      {"!x", true, '!', 0},     {"\x7f", false, 0, 0},   {"E$12a", true, 'E', 12}, {"G$007", true, 'G', 7},
  };
  for (const auto& c : cases) {
    char letter = 0;
    int number = -1;
    EXPECT_EQ(ParseWaveName(c.text, &letter, &number), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(letter, c.letter) << c.text;
      EXPECT_EQ(number, c.number) << c.text;
    }
  }
  EXPECT_FALSE(ParseWaveName(nullptr, nullptr, nullptr));
}

}  // namespace
