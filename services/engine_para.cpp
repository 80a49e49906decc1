// ApplyParaToEngine: six steps over gPrinterPara, each a few plain copies.
#include "services/engine_para.h"

#include "link/printer_para.h"

namespace palvor::services {

// The one copy every refresh overwrites; it stays zero until ApplyParaToEngine first runs.
EngineParaCopy gEngineParaCopy{};

namespace {

using link::bytes_le::get16;

// The three digits are the hundreds, tens and units of n, so only the first character carries n /
// 1000: first 'Q' and n = 2345 give "Q345".
std::array<char, 5> Code(char first, std::uint32_t n) {
  return {first, static_cast<char>('0' + (n % 1000) / 100), static_cast<char>('0' + (n % 100) / 10),
          static_cast<char>('0' + n % 10), '\0'};
}

}  // namespace

// Speed bytes 0 to 15 pass through unchanged, and higher ones fold into bands: 40 gives 6, 46
// gives 14, and anything above 48 gives 15.
std::uint8_t EngineSpeedCode(std::uint8_t s) {
  if (s <= 15) return s;
  if (s <= 38) return 5;
  if (s <= 41) return 6;
  if (s <= 44) return 7;
  if (s <= 48) return 14;
  return 15;
}

// The word 12345 gives n = 2345 and 'O' + 2 = 'Q', so the code is "Q345".
std::array<char, 5> CodeFromWord88(std::uint16_t word) {
  const std::uint32_t n = word % 10000u;
  return Code(static_cast<char>('O' + n / 1000), n);
}

std::array<char, 5> CodeFromWord60(std::uint16_t word) {
  const std::uint32_t n = word % 10000u;
  // Here the thousands count downward: n = 2345 gives 'P' - 2 = 'N' and "N345".
  return Code(static_cast<char>('P' - static_cast<int>(n / 1000)), n);
}

// Every field of gEngineParaCopy is assigned here, so nothing from an earlier read survives a
// refresh.
void ApplyParaToEngine() {
  const std::uint8_t* p = link::gPrinterPara.data();
  EngineParaCopy& e = gEngineParaCopy;
  // 1. Words.
  for (std::size_t i = 0; i < e.Words04.size(); ++i) e.Words04[i] = get16(p, 0x04 + 2 * i);
  // Six consecutive words followed by two at 0x64 and 0x66, kept in this order in StepWords.
  constexpr std::size_t kSteps[8] = {0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2E, 0x64, 0x66};
  for (std::size_t i = 0; i < 8; ++i) e.StepWords[i] = get16(p, kSteps[i]);
  e.Word58 = get16(p, 0x58);
  // 2. Bytes.
  e.Direction = p[0x32];
  e.Byte02 = p[0x02];
  e.Byte35 = p[0x35];
  e.Byte36 = p[0x36];
  e.Byte5A = p[0x5A];
  e.Byte96 = p[0x96];
  e.Byte97 = p[0x97];
  // 3. Speed.
  e.SpeedCode = EngineSpeedCode(p[0x31]);
  // 4. Voltage.
  e.VoltLow = p[0x7E] & 0x0F;
  e.VoltHigh = static_cast<std::uint8_t>(p[0x7E] >> 4);
  e.VoltLetter = p[0x7F];
  // 5. Version and board words.
  e.FirmwareVersion = get16(p, link::para_off::kVersion);
  e.Word5E = get16(p, 0x5E);
  e.Word5C = get16(p, 0x5C);
  // Any value other than 2 in byte 0x5B becomes 0.
  e.ModeByte = p[0x5B] == 2 ? 2 : 0;
  // 6. Codes.
  e.Code88 = CodeFromWord88(get16(p, 0x88));
  e.Code60 = CodeFromWord60(get16(p, 0x60));
  e.Cleared = 0;
}

}  // namespace palvor::services
