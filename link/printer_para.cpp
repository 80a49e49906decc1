// Decoding of the parameter reply into gPrinterPara, and the wave-information
// store. Each decoder works on a zero-filled copy of the reply (at most the
// 1,500 bytes of the receive buffer), so every source offset below is in range
// and a short reply decodes as zeros. The field maps are written out one line
// per field, in block-offset order, because the offsets are the format.
#include "link/printer_para.h"
#include "platform/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace palvor::link {

// Zeroed by ResetPrinterPara; the decoders below write whatever block span they are handed, so
// this block changes only when a caller passes it.
PrinterParaBlock gPrinterPara{};
// Cleared by every first-generation decode; from version 333 on it takes the low nibble of reply
// byte 93, with 0 replaced by 1.
std::atomic<std::uint8_t> gParaPrint{0};
// This and gVoltTypeCopy are cleared by every decode and set to the block's voltage-type letter
// (offset 74) only by a second-generation decode of version 333 or later.
std::atomic<std::uint8_t> gVoltType{0};
std::atomic<std::uint8_t> gVoltTypeCopy{0};

std::array<std::uint8_t, kWaveInfoSize> gWaveInfo{};
// The number of bytes the last store copied; GetWaveNameList never reads entries past it, even
// when the count field claims more.
std::atomic<std::size_t> gWaveInfoStored{0};
std::atomic<std::uint8_t> gWaveInfoValid{0};

namespace {

using platform::TraceOut;

using bytes_le::get16;
using bytes_le::put16;
using bytes_le::put32;
using Reply = std::array<std::uint8_t, kNetReplySize>;

// Bytes past the received length stay 0, and a reply longer than 1,500 bytes is cut. For example,
// a 200-byte reply leaves r[460..569] zero, so the wave-field copy brings zeros into the block.
Reply CopyReply(std::span<const std::uint8_t> reply) {
  Reply r{};
  const std::size_t n = std::min(reply.size(), r.size());
  if (n) std::memcpy(r.data(), reply.data(), n);
  return r;
}

// The low 6 bits of byte 85 form the high byte. For example, r[85] = 0x41 and r[84] = 0x4E give 1
// * 256 + 78 = 334.
std::uint16_t VersionOf(const std::uint8_t* r) {
  return static_cast<std::uint16_t>((r[85] & 63) * 256 + r[84]);
}

// A reply value of 0 takes the default instead: ingroup 53, outgroup 180, offset 28 gets 26,
// offset 32 gets 22, and the step gets 4800.
std::uint16_t NonZero(std::uint16_t v, std::uint16_t replacement) { return v ? v : replacement; }

// Any value other than 6 or 7 becomes 5, so kPrintSpeed always holds 5, 6 or 7.
std::uint8_t MapSpeed(std::uint8_t v) { return (v == 7 || v == 6) ? v : 5; }

void CopyBytes(std::uint8_t* b, std::size_t dst, const std::uint8_t* src, std::size_t from, std::size_t n) {
  std::memcpy(b + dst, src + from, n);
}

// Writes only the fields of this map and the resolution table; every other block byte keeps what
// it held before.
void DecodeOld(std::uint8_t* b, const std::uint8_t* r) {
  gParaPrint = 0;
  gVoltType = 0;
  gVoltTypeCopy = 0;
  put16(b, para_off::kSignature, kParaSignature);
  b[para_off::kDecoded] = 1;
  b[para_off::kCarriageSpeed] = 25;

  put16(b, 4, NonZero(get16(r, 26), 53));
  put16(b, 8, NonZero(get16(r, 28), 180));
  put16(b, 28, NonZero(get16(r, 125), 26));
  put16(b, 32, NonZero(get16(r, 34), 22));
  put16(b, 36, get16(r, 130));
  put16(b, 38, get16(r, 132));
  put16(b, 40, get16(r, 40));
  put16(b, 42, get16(r, 36));
  put16(b, 44, get16(r, 123));
  put16(b, 46, get16(r, 66));
  b[49] = MapSpeed(r[13]);
  b[50] = r[7];
  put16(b, 88, NonZero(get16(r, 50), 4800));
  b[90] = r[17];
  b[91] = r[73] & 15;
  put16(b, 92, get16(r, 90));
  put16(b, 94, get16(r, 80));
  put32(b, 96, get16(r, 88));
  put16(b, 100, get16(r, 134));
  put16(b, 102, get16(r, 48));
  put16(b, 126, get16(r, 62));
  put16(b, 128, get16(r, 38));
  // The version is capped at 332, below kVersionNewFields; DecodeNew overwrites it with the
  // uncapped value.
  put16(b, para_off::kVersion, std::min<std::uint16_t>(VersionOf(r), kOldDecoderVersionCap));
  put32(b, 136, get16(r, 82));
  put16(b, 150, r[86] * 256 + r[92]);

  // Resolution table from ingroup and outgroup (after their zero replacement).
  const std::uint32_t in = get16(b, para_off::kInGroup);
  const std::uint32_t out = get16(b, para_off::kOutGroup);
  // In and Out are read back from the block, so the zero-replaced defaults feed the table. For
  // example, ingroup 53 and outgroup 180 at 300 dpi give 53 * 300 / 600 = 26 and 90.
  for (std::size_t k = 0; k < kParaResolutions.size(); ++k) {
    const std::size_t rec = para_off::kResTable + k * kResRecordSize;
    put16(b, rec, in * kParaResolutions[k] / 600);
    put16(b, rec + 2, out * kParaResolutions[k] / 600);
    // H and L are the low bytes of block offsets 32 and 28, the same in every record.
    b[rec + 4] = b[para_off::kHori2Ch0];
    b[rec + 5] = b[para_off::kHori2Ch3];
  }

  b[para_off::kByte53] = 3;
  b[para_off::kByte53] = r[169];
  b[para_off::kDecoded] = 1;
  TraceOut("Acol:%d Bcol:%d Spd:%d Dir:%d Step:%d\n", get16(b, 4), get16(b, 8), b[49], b[50], get16(b, 88));
}

// The group-1 bytes come from the reply, and the group-2 bytes from block bytes that the
// second-generation map has already written.
void DecodeAlignGroups(std::uint8_t* b, const std::uint8_t* r) {
  // Group 1 from the reply.
  b[234] = r[16];
  b[235] = r[17];
  CopyBytes(b, 236, r, 148, 4);
  b[240] = r[22];
  b[241] = r[23];
  b[242] = r[152];
  b[243] = r[153];
  CopyBytes(b, 244, r, 52, 4);
  b[248] = r[154];
  b[249] = r[155];
  b[250] = r[24];
  b[251] = r[25];
  CopyBytes(b, 252, r, 30, 4);
  b[256] = r[42];
  b[257] = r[43];
  b[258] = r[60];
  b[259] = r[61];
  b[260] = r[64];
  b[261] = r[65];
  CopyBytes(b, 262, r, 68, 4);
  // Group 2 (second head) from the block itself.
  std::memmove(b + 266, b + 76, 8);
  static constexpr std::uint8_t kGroup2Src[] = {158, 159, 196, 198, 197, 199, 200, 201,  // 274..281
                                                84,  85,  86,  87,  154, 156, 155, 157,  // 282..289
                                                182, 183, 190, 192, 191, 193, 194, 195}; // 290..297
  // Each group-2 byte i takes block byte kGroup2Src[i]. For example, b[274] = b[158], a
  // resolution-table byte copied from reply byte 190.
  for (std::size_t i = 0; i < sizeof kGroup2Src; ++i) b[274 + i] = b[kGroup2Src[i]];
}

void DecodeNew(std::uint8_t* b, const std::uint8_t* r) {
  // The first-generation map runs first, so fields this map never touches (signature, decoded
  // flag, carriage speed 25, offsets 102 and 150) still get their values; the lines below then
  // overwrite most of the shared fields from second-generation offsets.
  DecodeOld(b, r);
  const std::uint16_t version = VersionOf(r);
  put16(b, para_off::kVersion, version);
  // Below 333 the block stays as the first-generation decode left it, except that the version is
  // now uncapped.
  if (version < kVersionNewFields) return;

  const std::uint8_t pp = r[93] & 15;
  gParaPrint = pp ? pp : 1;

  put16(b, 4, NonZero(get16(r, 18), 53));
  put16(b, 6, get16(r, 24));
  put16(b, 8, NonZero(get16(r, 20), 180));
  put16(b, 10, get16(r, 30));
  put16(b, 12, get16(r, 22));
  put16(b, 14, get16(r, 32));
  put16(b, 16, get16(r, 16));
  put16(b, 18, get16(r, 42));
  put16(b, 20, get16(r, 52));
  put16(b, 22, get16(r, 60));
  put16(b, 24, get16(r, 54));
  put16(b, 26, get16(r, 64));
  put16(b, 28, NonZero(get16(r, 56), 26));
  put16(b, 30, get16(r, 68));
  put16(b, 32, NonZero(get16(r, 46), 22));
  put16(b, 34, get16(r, 70));
  put16(b, 36, get16(r, 130));
  put16(b, 38, get16(r, 132));
  put16(b, 40, get16(r, 40));
  put16(b, 42, get16(r, 36));
  put16(b, 44, get16(r, 123));
  put16(b, 46, get16(r, 66));
  b[49] = MapSpeed(r[13]);
  b[50] = r[7];
  b[53] = r[169];
  put16(b, 60, get16(r, 118));
  put16(b, 62, r[120]);
  b[64] = r[120];
  CopyBytes(b, 67, r, 106, 8);  // 67..74 chantable
  put16(b, 76, get16(r, 74));
  put16(b, 78, get16(r, 76));
  put16(b, 80, get16(r, 78));
  put16(b, 82, get16(r, 96));
  put16(b, 84, get16(r, 98));
  put16(b, 86, get16(r, 100));
  put16(b, 88, NonZero(get16(r, 50), 4800));
  b[90] = r[17];
  // Unlike the first-generation map, this keeps all of byte 73, not only its low nibble.
  b[91] = r[73];
  put16(b, 92, get16(r, 90));
  put16(b, 94, get16(r, 80));
  put32(b, 96, get16(r, 88));
  put16(b, 100, get16(r, 134));
  put16(b, 102, get16(r, 48));
  b[104] = r[115];
  b[105] = r[114];
  put16(b, 126, get16(r, 62));
  put16(b, 128, get16(r, 38));
  put32(b, 136, get16(r, 82));
  put16(b, 142, get16(r, 116));
  put16(b, 150, r[86] * 256 + r[92]);
  // Replaces the computed resolution table with reply bytes 186..233 as they stand.
  CopyBytes(b, para_off::kResTable, r, 186, 48);
  put16(b, 202, get16(r, 234));
  put16(b, 206, get16(r, 102));
  put16(b, 208, get16(r, 104));
  CopyBytes(b, 222, r, 160, 8);
  CopyBytes(b, 230, r, 156, 4);
  // This call must follow the copies into 67..86 and 154..201, because group 2 is read from those
  // bytes.
  if (b[para_off::kRev2] >= kRev2AlignGroups) DecodeAlignGroups(b, r);

  put16(b, para_off::kJobBits, get16(r, 44));
  // The 450 record is rebuilt from the 600 record.
  const std::size_t r450 = para_off::kResTable + 2 * kResRecordSize;
  const std::size_t r600 = para_off::kResTable + 3 * kResRecordSize;
  // Only the low bytes of In and Out are scaled, and their high bytes are copied. For example, a
  // 600-record low byte of 200 gives 200 * 450 / 600 = 150.
  b[r450 + 0] = static_cast<std::uint8_t>(b[r600 + 0] * 450 / 600);
  b[r450 + 1] = b[r600 + 1];
  b[r450 + 2] = static_cast<std::uint8_t>(b[r600 + 2] * 450 / 600);
  b[r450 + 3] = b[r600 + 3];
  b[r450 + 4] = b[r600 + 4];
  b[r450 + 5] = b[r600 + 5];
  gVoltType = b[para_off::kVoltLetter];
  gVoltTypeCopy = b[para_off::kVoltLetter];

  if (version < kVersionWaveFields) return;
  // The six wave numbers at block 110..121 come from reply bytes 338..349.
  for (std::size_t i = 0; i < 6; ++i) put16(b, 110 + 2 * i, get16(r, 338 + 2 * i));
  put16(b, para_off::kWaveBase, get16(r, 336));
  CopyBytes(b, para_off::kMulParas1, r, 460, 110);  // 298..407
  put16(b, para_off::kTag1, get16(r, 458));
  put16(b, para_off::kTag2, get16(r, 570));
}

}  // namespace

// The version is read through the zero-padded copy, so a reply shorter than 86 bytes reads its
// missing bytes as 0.
std::uint16_t ParaReplyVersion(std::span<const std::uint8_t> reply) {
  const Reply r = CopyReply(reply);
  return VersionOf(r.data());
}

void Hr_DecodeParaOld(ParaSpan block, std::span<const std::uint8_t> reply) {
  const Reply r = CopyReply(reply);
  DecodeOld(block.data(), r.data());
}

void Hr_DecodeParaNew(ParaSpan block, std::span<const std::uint8_t> reply) {
  const Reply r = CopyReply(reply);
  DecodeNew(block.data(), r.data());
}

bool Hr_DecodeParaReply(ParaSpan block, std::span<const std::uint8_t> reply) {
  const Reply r = CopyReply(reply);
  // Bytes past a short reply read as 0, so an empty reply always takes the first-generation
  // decoder.
  const bool second = r[1] != 0 || r[3] != 0;
  if (second)
    DecodeNew(block.data(), r.data());
  else
    DecodeOld(block.data(), r.data());
  return second;
}

// ---- Wave information ----

void Hr_StoreWaveInfo(const std::uint8_t* data, std::int64_t length) {
  std::size_t n = 0;
  // Null data or a nonpositive length stores nothing but still zeroes the buffer, and a zero count
  // then clears validity.
  if (data && length > 0) n = static_cast<std::size_t>(std::min<std::int64_t>(length, kWaveInfoSize));
  gWaveInfo.fill(0);
  if (n) std::memcpy(gWaveInfo.data(), data, n);
  gWaveInfoStored = n;
  const std::uint16_t lengthField = bytes_le::get16(gWaveInfo.data(), 2);
  const std::uint16_t count = bytes_le::get16(gWaveInfo.data(), 4);
  // The nonzero test uses the whole count, but the length check uses only its low byte. For
  // example, a count of 3 needs a length field of 3 * 12 + 6 = 42.
  const bool valid = count != 0 && (count & 0xFF) * kWaveEntrySize + kWaveEntryOffset == lengthField;
  gWaveInfoValid = valid ? 1 : 0;
  TraceOut("wave info len:%u count:%u valid:%d\n", lengthField, count, valid ? 1 : 0);
}

int GetWaveNameList(std::span<WaveName> out) {
  if (!gWaveInfoValid) return 0;
  const std::uint16_t count = bytes_le::get16(gWaveInfo.data(), 4);
  if (count < 1) return 0;
  const std::size_t stored = gWaveInfoStored;
  // Counts only whole entries inside the stored bytes. For example, 42 stored bytes give (42 - 6)
  // / 12 = 3.
  const std::size_t storedEntries = stored > kWaveEntryOffset ? (stored - kWaveEntryOffset) / kWaveEntrySize : 0;
  const std::size_t entries = std::min<std::size_t>(count, storedEntries);
  std::size_t texts = 0;
  for (std::size_t i = 0; i < entries && texts < out.size(); ++i) {
    const std::uint8_t* e = gWaveInfo.data() + kWaveEntryOffset + i * kWaveEntrySize;
    // An entry with a letter outside 32..127 is skipped without using an output slot.
    if (e[0] < 32 || e[0] > 127) continue;
    // Bytes 5 down to 2 are printed high byte first, as a little-endian word in hex. For example,
    // bytes 2..5 = 78 56 34 12 print "A 12345678".
    std::snprintf(out[texts].data(), kWaveNameSize, "%c %02x%02x%02x%02x", static_cast<char>(e[0]), e[5], e[4],
                  e[3], e[2]);
    ++texts;
  }
  return static_cast<int>(texts);
}

bool ParseWaveName(const char* text, char* letterOut, int* numberOut) {
  if (!text) return false;
  const char first = text[0];
  if (first < '!' || first > '~') return false;
  if (letterOut) *letterOut = first;
  if (numberOut) *numberOut = 0;
  int number = 0;
  // Only the first '$' after the letter counts, digits end at the first non-digit, and text with
  // no '$' gives 0. For example, "B x$042" gives 'B' and 42, while "B$1234" fails with the letter
  // already written.
  const char* dollar = std::strchr(text + 1, '$');
  if (dollar) {
    const char* p = dollar + 1;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (digits == 3) return false;
      number = number * 10 + (*p - '0');
      ++digits;
      ++p;
    }
  }
  if (numberOut) *numberOut = number;
  return true;
}

// Restores the start-up state: a zero block, zero side values, and no valid or stored wave
// information.
void ResetPrinterPara() {
  gPrinterPara.fill(0);
  gParaPrint = 0;
  gVoltType = 0;
  gVoltTypeCopy = 0;
  gWaveInfo.fill(0);
  gWaveInfoStored = 0;
  gWaveInfoValid = 0;
}

}  // namespace palvor::link
