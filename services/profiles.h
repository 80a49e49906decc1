// Parameter profiles (*.pfg, 460 bytes) and fixed-size checksummed files.
//
// A profile holds PcAlignPara at 16 between two fixed signatures, five words of
// gPrinterPara at 378 (written, never imported), and CalcCheckSum16 with seed
// 204 over bytes 0..457 at 458. The voltage letter (record byte 49, the high
// byte of VoltageSetup) carries the voltage type on export when the letter is
// 'G' and voltType is set; import turns any letter but 'E' back into 'G' with
// gVoltType taken from it.
//
// A checksummed file is a caller's buffer of 2..65,537 bytes whose last u16 is
// CalcCheckSum16 (seed 204) of the bytes before it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace palvor::services {

inline constexpr std::size_t kPfgProfileSize = 460;
using PfgProfile = std::array<std::uint8_t, kPfgProfileSize>;

namespace pfg_off {
inline constexpr std::size_t kHeadSignature = 0;
inline constexpr std::size_t kPcAlignPara = 16;
inline constexpr std::size_t kVoltLetter = 49;  // PcAlignPara 0x21
inline constexpr std::size_t kVoltageSetup = 48;
inline constexpr std::size_t kPrinterWords = 378;  // 5 x u16
inline constexpr std::size_t kTailSignature = 442;
inline constexpr std::size_t kChecksum = 458;
}  // namespace pfg_off
static_assert(pfg_off::kPcAlignPara + 362 == pfg_off::kPrinterWords);
static_assert(pfg_off::kPrinterWords + 10 + 54 == pfg_off::kTailSignature);
static_assert(pfg_off::kTailSignature + 16 == pfg_off::kChecksum);
static_assert(pfg_off::kChecksum + 2 == kPfgProfileSize);

inline constexpr std::uint8_t kStoredFileSeed = 204;
inline constexpr std::array<std::uint8_t, 16> kPfgHeadSignature = {
    0xdc, 0x03, 0x11, 0x22, 0xfe, 0x02, 0x01, 0x00, 0xd2, 0x11, 0x2f, 0x00, 0xf6, 0x02, 0x3d, 0x22};
inline constexpr std::array<std::uint8_t, 16> kPfgTailSignature = {
    0x05, 0x87, 0x38, 0x00, 0x33, 0x02, 0x3d, 0x22, 0xd0, 0x0d, 0x22, 0x00, 0x64, 0x01, 0x21, 0x01};

// 1 when 460 bytes were read, both signatures match and the sum is right.
int LoadParaFile(const std::string& path, PfgProfile& out);
// PcAlignPara := the record's block, with the voltage-letter rule; sends nothing.
void ApplyParaFileRecord(const PfgProfile& record);
// The record of the current PcAlignPara (signatures and sum not yet set).
void BuildParaFileRecord(PfgProfile& out);
// Signatures and sum set: the whole profile as SaveParaFile writes it.
PfgProfile BuildSealedParaFile();
// 1 written, 0 not (the old file stays).
int SaveParaFile(const std::string& path);

inline constexpr std::size_t kMinChecksummedSize = 2;
inline constexpr std::size_t kMaxChecksummedSize = 65537;
// 1 when exactly size bytes were read and the sum of the first size - 2 matches
// the last u16; 0 otherwise (sizes outside 2..65,537 too).
int ReadChecksummedFile(const std::string& path, std::uint8_t* buffer, std::size_t size);
// Stores the sum in the last u16 of the caller's buffer, then writes size bytes:
// 1 written, 0 not (the old file stays).
int WriteChecksummedFile(const std::string& path, std::uint8_t* buffer, std::size_t size);

}  // namespace palvor::services
