// The word sum, the MODBUS CRC and the address text routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/checksum.h"

namespace palvor::link {
namespace {

const std::uint8_t* Bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

TEST(CalcCheckSum16, StartValuesWordsOddByteAndCarry) {
  EXPECT_EQ(CalcCheckSum16(nullptr, 0, 0), 0x7800);
  EXPECT_EQ(CalcCheckSum16(Bytes(""), 0, 204), 0xACCC);
  EXPECT_EQ(CalcCheckSum16(Bytes("abc"), 3, 0), 0xDAC4);
  EXPECT_EQ(CalcCheckSum16(Bytes("abc"), 3, 204), 0x0F91);  // end-around carry
  // Words are little-endian: "\x01\x02" adds 0x0201.
  const std::uint8_t w[] = {0x01, 0x02};
  EXPECT_EQ(CalcCheckSum16(w, 2, 0), 0x7A01);
  // Seed 0x78 gives a start value of 0x0078.
  EXPECT_EQ(CalcCheckSum16(nullptr, 0, 0x78), 0x0078);
}

TEST(CalcCheckSum16, AddingAnFFFFWordChangesNothing) {
  std::vector<std::uint8_t> buf = {0x10, 0x20, 0x30, 0x40, 0xFE, 0xEF};
  for (std::uint8_t seed : {0, 204, 255}) {
    const std::uint16_t before = CalcCheckSum16(buf.data(), static_cast<std::uint16_t>(buf.size()), seed);
    std::vector<std::uint8_t> more = buf;
    more.push_back(0xFF);
    more.push_back(0xFF);
    EXPECT_EQ(CalcCheckSum16(more.data(), static_cast<std::uint16_t>(more.size()), seed), before)
        << "seed " << int(seed);
  }
}

TEST(CalcCheckSum16, RepeatedCarriesFoldCompletely) {
  // 32,767 words of 0xFFFF push the accumulator far above 16 bits.
  std::vector<std::uint8_t> buf(65534, 0xFF);
  EXPECT_EQ(CalcCheckSum16(buf.data(), 65534, 0), 0x7800);
}

TEST(CalcCRC16, ModbusValueWithBytesExchanged) {
  EXPECT_EQ(CalcCRC16(Bytes("123456789"), 9), 0x374B);
  EXPECT_EQ(CalcCRC16(Bytes(""), 0), 0xFFFF);
  EXPECT_EQ(CalcCRC16(nullptr, 5), 0xFFFF);
  // A classic MODBUS request: 01 03 00 00 00 0A carries CRC bytes C5 CD on the wire
  // (low byte of the CRC first), which is the returned value high byte first.
  const std::uint8_t req[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(CalcCRC16(req, sizeof req), 0xC5CD);
}

TEST(CalcCRC16Ex, PiecesGiveTheWholeMessage) {
  std::uint8_t state[2] = {0x12, 0x34};  // garbage: the reset must clear it
  CalcCRC16Ex(state, Bytes("1234"), 4, 1);
  EXPECT_EQ(CalcCRC16Ex(state, Bytes("56789"), 5, 0), 0x374B);
  EXPECT_EQ(state[0], 0x37);
  EXPECT_EQ(state[1], 0x4B);
  // Without a reset the registers go on from where they are.
  EXPECT_NE(CalcCRC16Ex(state, Bytes("123456789"), 9, 0), 0x374B);
  EXPECT_EQ(CalcCRC16Ex(state, Bytes("123456789"), 9, 1), 0x374B);
  EXPECT_EQ(CalcCRC16Ex(state, nullptr, 0, 1), 0xFFFF);
}

TEST(IPStringToAddr, Table) {
  struct Case {
    const char* text;
    std::uint32_t want;
  } cases[] = {
      {"1.2.3.4", 0x01020304},
      {"192.168.1.25", 0xC0A80119},
      {"1.256.0.0", 0x02000000},     // not clipped: carries into the octet before
      {"0.0.0.999", 999},
      {"255.255.255.255", 0xFFFFFFFF},
      {"999.0.0.0", 0xE7000000},     // modulo 2^32
      {"1a.2.3.4", 0x01020304},      // leading digits only
      {"x.2.3.4", 0x00020304},       // no digits gives 0
      {"1..3.4", 0x01000304},        // empty group
      {"DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_OBJ_SEC3", 0},
      {"DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_SEC3", 0},
      {"", 0},
      {"1.2.3", 0},                  // fewer than four groups
      {"1.2.3.4.5", 0},              // more than four groups
      {"1.2.3.4.", 0},
      {"1.2.3.1000", 0},             // a group longer than three characters
      {"0001.2.3.4", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IPStringToAddr(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(IPStringToAddr(nullptr), 0u);
}

TEST(IPStringToAddr, NeverReadsPastTheTerminator) {
  // The text sits at the very end of its buffer: any read past the NUL is caught by
  // the address sanitizer.
  const char text[] = "10.0.0.1";
  std::vector<char> exact(text, text + sizeof text);
  EXPECT_EQ(IPStringToAddr(exact.data()), 0x0A000001u);
  std::vector<char> longgroup(200, '7');
  longgroup.back() = '\0';
  EXPECT_EQ(IPStringToAddr(longgroup.data()), 0u);
}

TEST(AddressTexts, PlaceholdersThenBoundedCopies) {
  EXPECT_STREQ(gPrinterIPText, "DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_OBJ_SEC3");
  EXPECT_STREQ(gLocalIPText, "DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_SEC3");
  EXPECT_EQ(GetLocalIPAddr(), 0u);

  UpdateLocalIPAddr("192.168.1.188");
  EXPECT_STREQ(gLocalIPText, "192.168.1.188");
  EXPECT_EQ(GetLocalIPAddr(), 0xC0A801BCu);
  UpdateIPAddr("192.168.1.25");
  EXPECT_STREQ(gPrinterIPText, "192.168.1.25");

  // A text longer than the buffer is cut and terminated; null changes nothing.
  const std::string longtext(300, '9');
  UpdateIPAddr(longtext.c_str());
  EXPECT_EQ(std::strlen(gPrinterIPText), kIPTextSize - 1);
  UpdateIPAddr(nullptr);
  EXPECT_EQ(std::strlen(gPrinterIPText), kIPTextSize - 1);

  UpdateIPAddr("DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_OBJ_SEC3");
  UpdateLocalIPAddr("DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_SEC3");
}

}  // namespace
}  // namespace palvor::link
