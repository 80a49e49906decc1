// The printer's parameter block gPrinterPara (528 bytes, the printer's own
// little-endian layout), its two reply decoders, the values kept beside it and
// the stored wave-information reply.
//
// The block is carried byte for byte: the engine and the panels read it by
// offset and command 7 sends groups of it back, so every offset below is part
// of the format. The decoders never read the reply in place: they decode from
// a copy that is zero past the received length, so a short reply yields zeros,
// never stale bytes of an earlier reply. Every length that comes from the
// printer (wave information, entry counts) is clamped to what was stored.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace palvor::link {

inline constexpr std::size_t kPrinterParaSize = 528;
// The receive buffer of replies; no reply is longer.
inline constexpr std::size_t kNetReplySize = 1500;

using PrinterParaBlock = std::array<std::uint8_t, kPrinterParaSize>;
using ParaSpan = std::span<std::uint8_t, kPrinterParaSize>;
using ConstParaSpan = std::span<const std::uint8_t, kPrinterParaSize>;

// Explicit little-endian access to byte buffers (no struct is ever overlaid).
namespace bytes_le {
inline std::uint16_t get16(const std::uint8_t* p, std::size_t off) {
  return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p, std::size_t off) {
  return static_cast<std::uint32_t>(p[off]) | (static_cast<std::uint32_t>(p[off + 1]) << 8) |
         (static_cast<std::uint32_t>(p[off + 2]) << 16) | (static_cast<std::uint32_t>(p[off + 3]) << 24);
}
inline void put16(std::uint8_t* p, std::size_t off, std::uint32_t v) {
  p[off] = static_cast<std::uint8_t>(v);
  p[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::size_t off, std::uint32_t v) {
  p[off] = static_cast<std::uint8_t>(v);
  p[off + 1] = static_cast<std::uint8_t>(v >> 8);
  p[off + 2] = static_cast<std::uint8_t>(v >> 16);
  p[off + 3] = static_cast<std::uint8_t>(v >> 24);
}
}  // namespace bytes_le

// Offsets of the named fields of the block.
namespace para_off {
inline constexpr std::size_t kSignature = 0;        // u16 0x4955
inline constexpr std::size_t kDecoded = 2;          // u8, 1 after every decode
inline constexpr std::size_t kInGroup = 4;          // u16 ingroup
inline constexpr std::size_t kOutGroup = 8;         // u16 outgroup
inline constexpr std::size_t kHori2Ch3 = 28;        // u16, low byte is L of the resolution table
inline constexpr std::size_t kHori2Ch0 = 32;        // u16, low byte is H of the resolution table
inline constexpr std::size_t kHori2Ch7 = 34;        // u16, command 7 kind 0 writes gVoltType * 256
inline constexpr std::size_t kStepFactor12 = 0x24;  // u16 feed-step factors 12, other, 4, 6, 8
inline constexpr std::size_t kStepFactorOther = 0x26;
inline constexpr std::size_t kStepFactor4 = 0x28;
inline constexpr std::size_t kStepFactor6 = 0x2A;
inline constexpr std::size_t kStepFactor8 = 0x2C;
inline constexpr std::size_t kPrintSpeed = 49;      // u8 5, 6 or 7
inline constexpr std::size_t kPrintDir = 50;        // u8
inline constexpr std::size_t kByte53 = 53;
inline constexpr std::size_t kCarriageSpeed = 56;   // u8 (0x38)
inline constexpr std::size_t kHeadNum = 64;
inline constexpr std::size_t kOutputMode = 67;      // 0x43: soften, white mode, blank skip
inline constexpr std::size_t kChannelMap = 69;      // 0x45..0x47: six nibbles
inline constexpr std::size_t kWhiteOrder = 73;      // 0x49 bits 0-1
inline constexpr std::size_t kVoltLetter = 74;      // chantable 7, the voltage-type letter
inline constexpr std::size_t kStep = 88;            // u16 feed step
inline constexpr std::size_t kColors = 104;
inline constexpr std::size_t kD4c = 105;            // 0x69 heads in use
inline constexpr std::size_t kWaveNumbers = 110;    // 6 x u16
inline constexpr std::size_t kVersion = 134;        // u16 firmware version (0x86)
inline constexpr std::size_t kJobBits = 146;        // u16 (0x92)
inline constexpr std::size_t kResTable = 154;       // 8 x 6 bytes
inline constexpr std::size_t kFlags = 202;
inline constexpr std::size_t kWaveBase = 204;
inline constexpr std::size_t kHeadOffset1 = 206;    // i16 2headoffset
inline constexpr std::size_t kHeadOffset2 = 208;
inline constexpr std::size_t kRowTypeA = 222;       // 0xDE
inline constexpr std::size_t kRowTypeB = 223;       // 0xDF
inline constexpr std::size_t kWhiteMask2 = 226;     // 0xE2
inline constexpr std::size_t kBaseDpiSel = 228;     // 0xE4: bits 0-3 white mask, 4-5 base dpi, 6-7 top bits
inline constexpr std::size_t kLayers = 229;         // 0xE5
inline constexpr std::size_t kRev0 = 230;           // 0xE6: head layout nibble, bit 6 no leading rows
inline constexpr std::size_t kRev2 = 232;
inline constexpr std::size_t kAlignGroup1 = 234;    // 32 x i8
inline constexpr std::size_t kAlignGroup2 = 266;    // 32 x i8
inline constexpr std::size_t kMulParas1 = 298;      // 25 x u16
inline constexpr std::size_t kMulParas2 = 348;      // 25 x u16
inline constexpr std::size_t kTag1 = 408;
inline constexpr std::size_t kTag2 = 410;
inline constexpr std::size_t kMulHeadPara = 420;    // 2 x 32 bytes
inline constexpr std::size_t kMulHeadHalf = 32;
inline constexpr std::size_t kT1 = 0x1C4;           // i16 vertical head-group distances
inline constexpr std::size_t kT2 = 0x1C6;
inline constexpr std::size_t kLampBlock = 484;      // 42 bytes
inline constexpr std::size_t kLampBlockSize = 42;
}  // namespace para_off

inline constexpr std::uint16_t kParaSignature = 0x4955;
inline constexpr std::uint16_t kOldDecoderVersionCap = 332;
inline constexpr std::uint16_t kVersionNewFields = 333;
inline constexpr std::uint16_t kVersionWaveFields = 342;
inline constexpr std::uint8_t kRev2AlignGroups = 160;

// The resolution table: one 6-byte record (u16 In, u16 Oout, u8 H, u8 L) per
// resolution, in this order.
inline constexpr std::array<std::uint16_t, 8> kParaResolutions = {225, 300, 450, 600, 900, 1200, 1800, 2400};
inline constexpr std::size_t kResRecordSize = 6;

// The process-wide block and the values kept beside it. The block is written by
// the reply dispatcher before the command's done state is published, so readers
// that wait for that state see a whole block.
extern PrinterParaBlock gPrinterPara;
extern std::atomic<std::uint8_t> gParaPrint;
extern std::atomic<std::uint8_t> gVoltType;
extern std::atomic<std::uint8_t> gVoltTypeCopy;

// Firmware version field of a reply: (byte 85 AND 63) * 256 + byte 84.
std::uint16_t ParaReplyVersion(std::span<const std::uint8_t> reply);

// First-generation decoder. Reads at most kNetReplySize bytes of reply; bytes
// past its end read as 0.
void Hr_DecodeParaOld(ParaSpan block, std::span<const std::uint8_t> reply);
// Second-generation decoder (runs the first-generation one first).
void Hr_DecodeParaNew(ParaSpan block, std::span<const std::uint8_t> reply);
// Picks the decoder as the dispatcher does: the second generation when reply
// byte 1 or byte 3 is nonzero. Returns true when the second one ran.
bool Hr_DecodeParaReply(ParaSpan block, std::span<const std::uint8_t> reply);

// ---- Wave information (reply to command 205) ----
inline constexpr std::size_t kWaveInfoSize = kNetReplySize;
inline constexpr std::size_t kWaveEntryOffset = 6;
inline constexpr std::size_t kWaveEntrySize = 12;
inline constexpr std::size_t kWaveMaxEntries = (kWaveInfoSize - kWaveEntryOffset) / kWaveEntrySize;
inline constexpr std::size_t kWaveNameSize = 48;
using WaveName = std::array<char, kWaveNameSize>;

// gWaveInfo: u16 length at 2, u16 entry count at 4, 12-byte entries from 6.
// gWaveInfoStored is the number of bytes the last store copied (the rest is 0).
extern std::array<std::uint8_t, kWaveInfoSize> gWaveInfo;
extern std::atomic<std::size_t> gWaveInfoStored;
extern std::atomic<std::uint8_t> gWaveInfoValid;

// Copies length bytes of reply data (clamped to 0..kWaveInfoSize) and sets
// gWaveInfoValid when the count is nonzero and count (low byte) * 12 + 6 equals
// the stored length field.
void Hr_StoreWaveInfo(const std::uint8_t* data, std::int64_t length);
// Writes "%c %02x%02x%02x%02x" for every entry with a printable letter into the
// next slot of out; at most out.size() texts and never more entries than were
// stored. Returns the number of texts (0 when the information is not valid).
int GetWaveNameList(std::span<WaveName> out);
// Letter and the up to three digits after a '$'; false for a first character
// outside '!'..'~' or a fourth digit.
bool ParseWaveName(const char* text, char* letterOut, int* numberOut);

// Clears the block, the values beside it and the wave information (tests).
void ResetPrinterPara();

}  // namespace palvor::link
