// The setup panel's byte rules, sequence texts and voltage-type records. Pure
// calculations over PcAlignPara and the values kept beside the printer block.
#include "panel/setup_settings.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "link/printer_para.h"
#include "services/engine_para.h"
#include "services/para_copies.h"

namespace palvor::panel {

// The records the voltage-type popup lists. FillVoltTypeRecords clears and rewrites all 48 on each
// call, and FindVoltTypeRecord, ApplyVoltTypeChoice and the popup read only the first
// gVoltTypeCount of them.
std::array<VoltTypeName, kVoltTypeRecordCount> VoltTypeRecords{};
// Set only by FillVoltTypeRecords. While it is 0, no record matches and no voltage-type choice
// applies.
std::int32_t gVoltTypeCount = 0;

namespace {

namespace off = services::align_off;
// A letter's colour code is its index here plus one, so 'K' is 1 and 'm' is 6. Code 0 is kept for
// an empty slot.
constexpr char kColorLetters[] = "KCMYcm";

// Keeps the old high nibble and replaces the low one: old 0xA7 with nibble 3 gives 0xA3. A nibble
// above 15 loses its high bits, so 0x13 also gives 0xA3.
std::uint8_t LowNibble(std::uint8_t old, unsigned nibble) {
  return static_cast<std::uint8_t>((old & 0xF0) | (nibble & 0x0F));
}

}  // namespace

// Any id not listed, kIdSixColorWV included, gets code 4. For example, layout 0x45 with
// kIdSixColor gives 0x48. ChannelSetupPosition recognises the same head-type values 8, 12 and 6.
std::uint8_t ChannelSetupByte(std::uint8_t layout, std::uint32_t id) {
  unsigned code = 4;
  if (id == kIdSixColor) code = 8;
  else if (id == kIdFourColorWV) code = 12;
  else if (id == kIdDoubleC) code = 6;
  return LowNibble(layout, code);
}

// Each popup maps an item id to a nibble by a fixed offset (+2, -6, +6). Only the low four bits of
// the result survive, so ids 16 apart store the same value.
std::uint8_t WhiteRepeatByte(std::uint8_t repeats, std::uint32_t id) { return LowNibble(repeats, id + 2); }
std::uint8_t WhitePercentByte(std::uint8_t b90, std::uint32_t id) { return LowNibble(b90, id - 6); }
std::uint8_t VarnishPercentByte(std::uint8_t b8e, std::uint32_t id) { return LowNibble(b8e, id + 6); }

// Bits 4-5 carry mode 0 to 3, and an unlisted id gives 0. For example, b90 0x3A with kIdKeepHalf
// gives 0x0A | 0x10 = 0x1A.
std::uint8_t CutDotsByte(std::uint8_t b90, std::uint32_t id) {
  unsigned mode = 0;
  if (id == kIdKeepHalf) mode = 1;
  else if (id == kIdKeepQuarter) mode = 2;
  else if (id == kIdKeepThird) mode = 3;
  return static_cast<std::uint8_t>((b90 & ~0x30u) | (mode << 4));
}

// Bits 0-5 are kept and bit 6 is set only for kIdRoundYes. Bit 7 is always cleared, so 0xC5 with
// any other id gives 0x05.
std::uint8_t RoundBottleByte(std::uint8_t layout, std::uint32_t id) {
  return static_cast<std::uint8_t>((layout & 0x3F) | (id == kIdRoundYes ? 0x40 : 0));
}

// Maps the head-type codes to sub-menu positions. Code 4, the default of ChannelSetupByte, falls
// to position 1 with every other value.
int ChannelSetupPosition(std::uint8_t headType) {
  switch (headType) {
    case 8: return 0;
    case 12: return 2;
    case 6: return 3;
    default: return 1;
  }
}

// A text of six or fewer characters stands as it is, so plain typing and deleting down to six
// never reach the cut.
bool CutTypedSeq(std::u16string_view before, std::u16string_view after, SeqEditCut& cut) {
  if (after.size() <= static_cast<std::size_t>(kSeqLength)) return false;
  // The changed run: what lies between the common start and the common end.
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  // The tail is bounded by what lies after head in both strings, so head and tail never overlap
  // and the subtraction below cannot wrap.
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  // Example: before "KCMYcm", and "KK" pasted after "KC", gives after "KCKKMYcm". Head is 2, tail
  // is 4, inserted is 2 and kept is 6, so room is 0 and the old text returns with the cursor at 2.
  const std::size_t inserted = after.size() - head - tail;
  if (inserted == 0) return false;  // only deleted
  const std::size_t kept = head + tail;
  const std::size_t room = kept < static_cast<std::size_t>(kSeqLength) ? kSeqLength - kept : 0;
  if (room == 0) {  // a key that does not fit is refused: nothing changes
    cut.text.assign(before);
    cut.cursor = head;
    return true;
  }
  // Example: before "KCM" with "YcmKCM" pasted at the end. Head is 3, tail is 0 and room is 3, so
  // the text becomes "KCMYcm" with the cursor at 6.
  cut.text.assign(after.substr(0, head));
  cut.text.append(after.substr(head, std::min(inserted, room)));
  cut.cursor = cut.text.size();
  cut.text.append(after.substr(after.size() - tail));
  return true;
}

// Codes stay untouched unless the whole text parses. "KCMYcm" gives bytes 0x21, 0x43 and 0x65.
SeqResult ParseColorSeq(std::u16string_view text, std::array<std::uint8_t, 3>& codes) {
  if (text.size() != kSeqLength) return SeqResult::Ignored;
  std::array<std::uint8_t, 3> out{};
  for (int i = 0; i < kSeqLength; ++i) {
    const char* hit = nullptr;
    // NUL and non-ASCII characters are refused before strchr, which would otherwise match the
    // terminator or a truncated char.
    if (text[i] < 0x80 && text[i] != 0) hit = std::strchr(kColorLetters, static_cast<char>(text[i]));
    if (!hit) return SeqResult::BadLetter;
    const unsigned code = static_cast<unsigned>(hit - kColorLetters) + 1;
    out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | (code << ((i % 2) * 4)));
  }
  codes = out;
  return SeqResult::Ok;
}

// The bits stay untouched on any failure. "WNWWNW" sets bits 1 and 4, giving 0x12.
SeqResult ParseInkBits(std::u16string_view text, char16_t ink, std::uint8_t& bits) {
  if (text.size() != kSeqLength) return SeqResult::Ignored;
  // Lower case by ASCII offset: 'W' gives 'w' and 'V' gives 'v'.
  const char16_t ink_lower = static_cast<char16_t>(ink + ('a' - 'A'));
  std::uint8_t out = 0;
  for (int i = 0; i < kSeqLength; ++i) {
    const char16_t c = text[i];
    if (c == u'N' || c == u'n') out = static_cast<std::uint8_t>(out | (1u << i));
    else if (c != ink && c != ink_lower) return SeqResult::BadLetter;
  }
  bits = out;
  return SeqResult::Ok;
}

// Reverses ParseColorSeq: 0x21, 0x43, 0x65 gives "KCMYcm  ". Codes 7 to 15 show '?'. The two
// blanks make the text eight long, so ParseColorSeq ignores it when it is written back.
std::string ColorSeqText(const std::array<std::uint8_t, 3>& codes) {
  std::string s;
  for (int i = 0; i < kSeqLength; ++i) {
    const unsigned code = (codes[i / 2] >> ((i % 2) * 4)) & 0x0F;
    if (code == 0) s += ' ';
    else if (code <= 6) s += kColorLetters[code - 1];
    else s += '?';
  }
  return s + "  ";
}

// Bits 6-7 are not shown. For example, 0x12 with 'W' gives "WNWWNW".
std::string InkBitsText(std::uint8_t bits, char ink) {
  std::string s;
  for (int i = 0; i < kSeqLength; ++i) s += (bits >> i) & 1 ? 'N' : ink;
  return s;
}

int FillVoltTypeRecords() {
  VoltTypeRecords = {};
  if (link::gWaveInfoValid.load() == 1) {
    std::array<link::WaveName, kVoltTypeRecordCount> names{};
    const int n = link::GetWaveNameList(std::span<link::WaveName>(names));
    for (int i = 0; i < n; ++i) {
      // The last byte of each copied name is forced to NUL, so every record reads as a terminated
      // string.
      std::memcpy(VoltTypeRecords[i].data(), names[i].data(), kVoltTypeNameSize);
      VoltTypeRecords[i][kVoltTypeNameSize - 1] = 0;
    }
    gVoltTypeCount = n;
    return n;
  }
  // The four one-letter names are always written, but the count may be 2. Records 2 and 3 then lie
  // beyond gVoltTypeCount and are never searched or listed.
  static constexpr char kBuiltIn[] = "SUAB";
  for (int i = 0; i < 4; ++i) VoltTypeRecords[i][0] = kBuiltIn[i];
  // The firmware version is read little-endian from the printer block.
  const std::uint16_t version = link::bytes_le::get16(link::gPrinterPara.data(), link::para_off::kVersion);
  gVoltTypeCount = (link::gParaPrint.load() != 0 && version >= kFourVoltTypesVersion) ? 4 : 2;
  return gVoltTypeCount;
}

char VoltCaptionLetter(std::uint8_t letter, std::uint8_t voltType) {
  // For 'G', a voltage type in 32..122 stands as the letter. Letter 'G' with type 65 looks for
  // 'A', and with type 0 it looks for 'G'.
  if (letter == 'G' && voltType >= 32 && voltType <= 122) return static_cast<char>(voltType);
  return static_cast<char>(letter);
}

int FindVoltTypeRecord(char letter, int number) {
  for (int i = 0; i < gVoltTypeCount && i < kVoltTypeRecordCount; ++i) {
    char l = 0;
    int n = 0;
    // A record that ParseWaveName refuses is skipped, not treated as a match.
    if (link::ParseWaveName(VoltTypeRecords[i].data(), &l, &n) && l == letter && n == number) return i;
  }
  return -1;
}

bool ApplyVoltTypeChoice(std::uint32_t id) {
  if (id < kIdVoltFirst) return false;
  // Popup ids run from kIdVoltFirst, so kIdVoltFirst + 2 selects record 2.
  const std::uint32_t index = id - kIdVoltFirst;
  if (index >= static_cast<std::uint32_t>(gVoltTypeCount) || index >= kVoltTypeRecordCount) return false;
  char letter = 0;
  int number = 0;
  if (!link::ParseWaveName(VoltTypeRecords[index].data(), &letter, &number)) return false;
  // 'E' takes the synchronised type and leaves gVoltLetter as it was. 'G' stores type 0. Any other
  // letter stores its own code with gVoltLetter 'G'. ShowSettings then turns 'G' plus that code
  // back into the same letter.
  if (letter == 'E') {
    link::gVoltType.store(services::gVoltTypeSync.load());
  } else {
    link::gVoltType.store(letter == 'G' ? 0 : static_cast<std::uint8_t>(letter));
    services::gVoltLetter = 'G';
  }
  auto& w = services::PcAlignPara;
  // The letter replaces the whole high byte: no bits of the old letter stay.
  w[off::kVoltLetter] = services::gVoltLetter;
  const std::uint8_t type = link::gVoltType.load();
  w[off::kVoltType] = type;
  w[off::kVoltFlags] = type;
  // The record's number goes into bits 2-7 and bits 0-1 are kept. Number 5 with old flags 0xFE
  // gives 2 | 20 = 0x16.
  w[off::kOrderFlags] = static_cast<std::uint8_t>((w[off::kOrderFlags] & 3) | (number << 2));
  return true;
}

// Called only after a group's send succeeds, so each snapshot records what the printer holds.
void SnapshotAfter(ImportApply a) {
  switch (a) {
    case ImportApply::Voltage: services::SaveVoltageSnapshot(); break;
    case ImportApply::PrintSettings: services::SavePrintModeSnapshot(); break;
    case ImportApply::MainAlign: services::SaveAlignSnapshot(); break;
    case ImportApply::StepParas: services::SaveStepOffsetSnapshot(); break;
    case ImportApply::StepTable: services::SaveMulParasSnapshot(); break;
  }
}

}  // namespace palvor::panel
