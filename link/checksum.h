// Small pure routines shared across the link and the services: the seeded 16-bit
// word sum that guards the stored files, the MODBUS CRC (table driven, with a
// resumable form), dotted-quad text to a 32-bit address, and the two process-wide
// address texts the main window keeps up to date. Nothing here allocates or fails.
#pragma once
#include <cstddef>
#include <cstdint>

namespace palvor::link {

// Seeded sum of little-endian 16-bit words with end-around carry, no final
// complement. An odd last byte is added as a word whose high byte is 0.
// A null buffer adds nothing.
std::uint16_t CalcCheckSum16(const std::uint8_t* buf, std::uint16_t length, std::uint8_t seed);

// CRC-16/MODBUS returned with its two bytes exchanged: the high byte of the result
// is the CRC's low byte ("123456789" gives 0x374B; the usual check value is 0x4B37).
std::uint16_t CalcCRC16(const std::uint8_t* buf, std::uint32_t length);

// The same CRC over consecutive pieces: state holds the two registers between calls
// (state[0] = R1, state[1] = R2); a nonzero reset starts both at 0xFF.
std::uint16_t CalcCRC16Ex(std::uint8_t state[2], const std::uint8_t* buf, std::uint32_t length,
                          int reset);

// Dotted-quad text to an address with the first group in the most significant byte.
// Each group counts its leading decimal digits (none gives 0) and is not clipped:
// a group above 255 carries into the octet before it. Text that is not exactly four
// groups of at most three characters each is not an address and gives 0.
std::uint32_t IPStringToAddr(const char* text);

inline constexpr std::size_t kIPTextSize = 128;
extern char gPrinterIPText[kIPTextSize];  // placeholder until the main window sets it
extern char gLocalIPText[kIPTextSize];

// Copy text into the buffer, cut to 127 characters, always terminated; null is ignored.
void UpdateIPAddr(const char* text);
void UpdateLocalIPAddr(const char* text);
// IPStringToAddr of gLocalIPText.
std::uint32_t GetLocalIPAddr();

// Accepts every value; kept for the calibration panel's entry check.
bool CheckParamRange(int limit, int value);

}  // namespace palvor::link
