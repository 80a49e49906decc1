// Profiles and checksummed files: byte layouts by offset, reads that must
// deliver every byte (a short read never passes on bytes the caller's buffer
// held before), writes through WriteFileReplacing.
#include "services/profiles.h"

#include <algorithm>
#include <span>

#include "link/checksum.h"
#include "link/printer_para.h"
#include "platform/trace.h"
#include "services/file_io.h"
#include "services/para_copies.h"

namespace palvor::services {

namespace {

using link::bytes_le::get16;
using link::bytes_le::put16;
using platform::TraceOut;

// Profiles may be read by anyone, while checksummed files are readable and writable by their owner
// only.
constexpr mode_t kProfileMode = 0644;
constexpr mode_t kChecksummedMode = 0600;
constexpr std::size_t kPrinterWordOffsets[5] = {0x6E, 0x70, 0x72, 0x76, 0x78};
constexpr std::uint8_t kLetterE = 'E';
constexpr std::uint8_t kLetterG = 'G';

std::uint16_t Sum(const std::uint8_t* data, std::size_t n) {
  return link::CalcCheckSum16(data, static_cast<std::uint16_t>(n), kStoredFileSeed);
}

}  // namespace

int LoadParaFile(const std::string& path, PfgProfile& out) {
  PfgProfile read{};
  // A local buffer is read first, so out is left untouched unless exactly 460 bytes arrived; after
  // that, out holds the file even when a signature or the sum then fails.
  const FileRead r = ReadFilePrefix(path, read, true);
  if (!r.opened || r.length != kPfgProfileSize) {
    if (r.opened) TraceOut("profile %s: %zu bytes, refused\n", path.c_str(), r.length);
    return 0;
  }
  out = read;
  if (!std::equal(kPfgHeadSignature.begin(), kPfgHeadSignature.end(), out.begin() + pfg_off::kHeadSignature))
    return 0;
  if (!std::equal(kPfgTailSignature.begin(), kPfgTailSignature.end(), out.begin() + pfg_off::kTailSignature))
    return 0;
  // The sum covers bytes 0..457, both signatures included, and is compared with the little-endian
  // u16 at 458.
  return Sum(out.data(), pfg_off::kChecksum) == get16(out.data(), pfg_off::kChecksum) ? 1 : 0;
}

void ApplyParaFileRecord(const PfgProfile& record) {
  std::copy_n(record.begin() + pfg_off::kPcAlignPara, kPcAlignParaSize, PcAlignPara.begin());
  std::uint8_t letter = record[pfg_off::kVoltLetter];
  // 'E' leaves gVoltType as it is; 'G' stores 0; any other byte is stored as the voltage type and
  // then replaced by 'G' in the setup word.
  if (letter != kLetterE) {
    link::gVoltType.store(letter == kLetterG ? 0 : letter);
    letter = kLetterG;
  }
  // Only VoltageSetup's high byte, the letter at record byte 49, is replaced; its low byte comes
  // from the record.
  const std::uint16_t setup =
      static_cast<std::uint16_t>((get16(record.data(), pfg_off::kVoltageSetup) & 0x00FF) | (letter << 8));
  put16(PcAlignPara.data(), align_off::kVoltageSetup, setup);
}

void BuildParaFileRecord(PfgProfile& out) {
  // Zeroing first leaves the signatures, the sum and the gap after the printer words at 0 until
  // BuildSealedParaFile fills them in.
  out.fill(0);
  std::copy(PcAlignPara.begin(), PcAlignPara.end(), out.begin() + pfg_off::kPcAlignPara);
  if (out[pfg_off::kVoltLetter] == kLetterG && PcAlignPara[align_off::kVoltType] != 0)
    out[pfg_off::kVoltLetter] = link::gVoltType.load();
  // The five gPrinterPara words are stored back to back at 378..387, in the order of
  // kPrinterWordOffsets.
  for (std::size_t i = 0; i < 5; ++i)
    put16(out.data(), pfg_off::kPrinterWords + 2 * i, get16(link::gPrinterPara.data(), kPrinterWordOffsets[i]));
}

PfgProfile BuildSealedParaFile() {
  PfgProfile p;
  BuildParaFileRecord(p);
  std::copy(kPfgHeadSignature.begin(), kPfgHeadSignature.end(), p.begin() + pfg_off::kHeadSignature);
  std::copy(kPfgTailSignature.begin(), kPfgTailSignature.end(), p.begin() + pfg_off::kTailSignature);
  // The sum is taken after both signatures are written because it covers them.
  put16(p.data(), pfg_off::kChecksum, Sum(p.data(), pfg_off::kChecksum));
  return p;
}

int SaveParaFile(const std::string& path) {
  const PfgProfile p = BuildSealedParaFile();
  const int err = WriteFileReplacing(path, p, kProfileMode);
  if (err != 0) TraceOut("profile %s not written: %d\n", path.c_str(), err);
  return err == 0 ? 1 : 0;
}

namespace {
bool SizeUsable(const std::uint8_t* buffer, std::size_t size) {
  return buffer != nullptr && size >= kMinChecksummedSize && size <= kMaxChecksummedSize;
}
}  // namespace

int ReadChecksummedFile(const std::string& path, std::uint8_t* buffer, std::size_t size) {
  // The 65,537 maximum keeps size - 2 at 65,535 or less, which fits the 16-bit length that Sum
  // passes on.
  if (!SizeUsable(buffer, size)) return 0;
  const FileRead r = ReadFilePrefix(path, std::span<std::uint8_t>(buffer, size), true);
  if (!r.opened || r.length != size) return 0;
  // For size 10, bytes 0..7 are summed and compared with the u16 at 8..9.
  return Sum(buffer, size - 2) == get16(buffer, size - 2) ? 1 : 0;
}

int WriteChecksummedFile(const std::string& path, std::uint8_t* buffer, std::size_t size) {
  if (!SizeUsable(buffer, size)) return 0;
  // The sum is written into the caller's buffer before the file write, so the buffer is changed
  // even when the write fails.
  put16(buffer, size - 2, Sum(buffer, size - 2));
  const int err = WriteFileReplacing(path, std::span<const std::uint8_t>(buffer, size), kChecksummedMode);
  if (err != 0) TraceOut("%s not written: %d\n", path.c_str(), err);
  return err == 0 ? 1 : 0;
}

}  // namespace palvor::services
