// The CRC uses the two 256-entry byte tables of the MODBUS reference (the "high"
// and "low" tables), generated at compile time from the reflected polynomial 0xA001:
// entry i of the high table is the low byte of the byte-wise table's entry i, the
// low table its high byte. Two 8-bit registers R1 and R2 walk the message.
// The address texts are guarded by a small mutex for the routines here; other
// readers of the buffers run on the operator's thread.
#include "link/checksum.h"

#include <array>
#include <cstring>
#include <mutex>

namespace palvor::link {
namespace {

constexpr std::uint16_t kModbusPoly = 0xA001;

constexpr std::array<std::uint16_t, 256> MakeByteTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? static_cast<std::uint16_t>((c >> 1) ^ kModbusPoly)
                                             : static_cast<std::uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kByteTable = MakeByteTable();

constexpr std::array<std::uint8_t, 256> MakeHalf(bool high_table) {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i)
    t[i] = high_table ? static_cast<std::uint8_t>(kByteTable[i] & 0xFF)
                      : static_cast<std::uint8_t>(kByteTable[i] >> 8);
  return t;
}

constexpr auto kCrcHigh = MakeHalf(true);
constexpr auto kCrcLow = MakeHalf(false);

// First entries of the published tables.
static_assert(kCrcHigh[0] == 0x00 && kCrcHigh[1] == 0xC1 && kCrcHigh[2] == 0x81 &&
              kCrcHigh[3] == 0x40 && kCrcHigh[255] == 0x40);
static_assert(kCrcLow[0] == 0x00 && kCrcLow[1] == 0xC0 && kCrcLow[2] == 0xC1 &&
              kCrcLow[3] == 0x01 && kCrcLow[255] == 0x40);

void Fold(std::uint8_t& r1, std::uint8_t& r2, const std::uint8_t* buf, std::uint32_t length) {
  for (std::uint32_t n = 0; n < length; ++n) {
    const std::uint8_t i = static_cast<std::uint8_t>(buf[n] ^ r1);
    r1 = static_cast<std::uint8_t>(kCrcHigh[i] ^ r2);
    r2 = kCrcLow[i];
  }
}

std::mutex g_ip_text_mutex;

void CopyText(char (&dst)[kIPTextSize], const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> g(g_ip_text_mutex);
  const std::size_t n = strnlen(text, kIPTextSize - 1);
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

}  // namespace

char gPrinterIPText[kIPTextSize] = "DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_OBJ_SEC3";
char gLocalIPText[kIPTextSize] = "DEF_IP_SEC0.DEF_IP_SEC1.DEF_IP_SEC2.DEF_IP_SEC3";

std::uint16_t CalcCheckSum16(const std::uint8_t* buf, std::uint16_t length, std::uint8_t seed) {
  std::uint32_t acc = (static_cast<std::uint32_t>((0x78u - seed) & 0xFFu) << 8) | seed;
  if (buf != nullptr) {
    const std::uint32_t words = length / 2u;
    for (std::uint32_t w = 0; w < words; ++w)
      acc += static_cast<std::uint32_t>(buf[2 * w]) | (static_cast<std::uint32_t>(buf[2 * w + 1]) << 8);
    if (length & 1u) acc += buf[length - 1u];
  }
  while (acc >> 16) acc = (acc & 0xFFFFu) + (acc >> 16);
  return static_cast<std::uint16_t>(acc);
}

std::uint16_t CalcCRC16(const std::uint8_t* buf, std::uint32_t length) {
  std::uint8_t r1 = 0xFF, r2 = 0xFF;
  if (buf != nullptr) Fold(r1, r2, buf, length);
  return static_cast<std::uint16_t>((r1 << 8) | r2);
}

std::uint16_t CalcCRC16Ex(std::uint8_t state[2], const std::uint8_t* buf, std::uint32_t length,
                          int reset) {
  if (state == nullptr) return CalcCRC16(buf, length);
  if (reset != 0) state[0] = state[1] = 0xFF;
  if (buf != nullptr) Fold(state[0], state[1], buf, length);
  return static_cast<std::uint16_t>((state[0] << 8) | state[1]);
}

std::uint32_t IPStringToAddr(const char* text) {
  if (text == nullptr) return 0;
  std::uint32_t groups[4] = {0, 0, 0, 0};
  int group = 0;       // index of the group being read
  int chars = 0;       // characters in it so far
  bool digits = true;  // still in its leading digits
  for (const char* p = text;; ++p) {
    const char c = *p;
    if (c == '\0' || c == '.') {
      if (c == '\0') {
        if (group != 3) return 0;  // fewer than four groups
        return ((groups[0] * 256u + groups[1]) * 256u + groups[2]) * 256u + groups[3];
      }
      if (++group > 3) return 0;  // a fifth group
      chars = 0;
      digits = true;
      continue;
    }
    if (++chars > 3) return 0;  // a group longer than its slot
    if (digits && c >= '0' && c <= '9')
      groups[group] = groups[group] * 10u + static_cast<std::uint32_t>(c - '0');
    else
      digits = false;
  }
}

void UpdateIPAddr(const char* text) { CopyText(gPrinterIPText, text); }
void UpdateLocalIPAddr(const char* text) { CopyText(gLocalIPText, text); }

std::uint32_t GetLocalIPAddr() {
  char copy[kIPTextSize];
  {
    std::lock_guard<std::mutex> g(g_ip_text_mutex);
    std::memcpy(copy, gLocalIPText, kIPTextSize);
  }
  copy[kIPTextSize - 1] = '\0';
  return IPStringToAddr(copy);
}

bool CheckParamRange(int /*limit*/, int /*value*/) { return true; }

}  // namespace palvor::link
