// The print engine's settings as the last parameter read left them:
// ApplyParaToEngine copies them out of gPrinterPara into gEngineParaCopy, which
// the setup panel shows (firmware version, board codes, voltage letter). The
// engine itself reads the parameter block directly; this copy is what the
// operator sees of it.
#pragma once
#include <array>
#include <cstdint>

namespace palvor::services {

struct EngineParaCopy {
  std::array<std::uint32_t, 16> Words04{};  // u16 words at 0x04..0x22
  std::array<std::uint32_t, 8> StepWords{}; // 0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2E, 0x64, 0x66
  std::uint32_t Word58 = 0;
  std::uint8_t Direction = 0;  // 0x32
  std::uint8_t Byte02 = 0;
  std::uint8_t Byte35 = 0;
  std::uint8_t Byte36 = 0;
  std::uint8_t Byte5A = 0;
  std::uint8_t Byte96 = 0;
  std::uint8_t Byte97 = 0;
  std::uint8_t SpeedCode = 0;     // from 0x31 by EngineSpeedCode
  std::uint8_t VoltLow = 0;       // low nibble of VoltageSetup's low byte
  std::uint8_t VoltHigh = 0;      // high nibble of VoltageSetup's low byte
  std::uint8_t VoltLetter = 0;    // gVoltLetter: 0x7F, 'E' or 'G'
  std::uint32_t FirmwareVersion = 0;  // 0x86
  std::uint32_t Word5E = 0;
  std::uint32_t Word5C = 0;
  std::uint8_t ModeByte = 0;      // 2 when byte 0x5B is 2, else 0
  std::array<char, 5> Code88{};   // four characters and a terminator
  std::array<char, 5> Code60{};
  std::uint16_t Cleared = 0;      // cleared by every refresh
};

extern EngineParaCopy gEngineParaCopy;
// The print engine's copy of the voltage letter, by its own name.
inline std::uint8_t& gVoltLetter = gEngineParaCopy.VoltLetter;

// The engine's speed code for the printer's speed byte.
std::uint8_t EngineSpeedCode(std::uint8_t s);
// The four-character codes of a board word: ('O' + n / 1000) or ('P' - n / 1000),
// then the three low digits, n = word mod 10,000.
std::array<char, 5> CodeFromWord88(std::uint16_t word);
std::array<char, 5> CodeFromWord60(std::uint16_t word);

// Refreshes gEngineParaCopy from gPrinterPara.
void ApplyParaToEngine();

}  // namespace palvor::services
