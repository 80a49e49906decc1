// The setup panel's settings without widgets: what each popup choice makes of
// its byte of PcAlignPara (the neighbour bits kept), which popup item a stored
// value shows, the ink-sequence texts both ways, the voltage-type records and
// the voltage-type choice, and the order of the applies of a profile import.
// Everything here is a calculation on the parameter copies; the panel's
// handlers (setup_settings_ui.cpp) load the menus, ask the operator and run
// the link calls.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palvor::panel {

// Sub-menu positions of the language menu that the setup panel's popups use.
inline constexpr int kPopupVoltageType = 6;
inline constexpr int kPopupChannelSetup = 7;
inline constexpr int kPopupWhiteRepeat = 8;
inline constexpr int kPopupWhitePercent = 9;
inline constexpr int kPopupCutDots = 14;
inline constexpr int kPopupVarnishPercent = 16;
inline constexpr int kPopupRoundBottle = 17;

// Command ids of the popup items.
inline constexpr std::uint32_t kIdVoltFirst = 32838;
inline constexpr std::uint32_t kIdSixColor = 32843;
inline constexpr std::uint32_t kIdSixColorWV = 32844;
inline constexpr std::uint32_t kIdFourColorWV = 32845;
inline constexpr std::uint32_t kIdDoubleC = 32869;
inline constexpr std::uint32_t kIdKeepHalf = 32886;
inline constexpr std::uint32_t kIdKeepQuarter = 32887;
inline constexpr std::uint32_t kIdKeepThird = 32934;
inline constexpr std::uint32_t kIdRoundYes = 32927;

// ---- Popup choices: the new byte from the old one and the command id ----
std::uint8_t ChannelSetupByte(std::uint8_t layout, std::uint32_t id);      // 0x23 bits 0-3
std::uint8_t WhiteRepeatByte(std::uint8_t repeats, std::uint32_t id);      // 0x91 bits 0-3
std::uint8_t WhitePercentByte(std::uint8_t b90, std::uint32_t id);         // 0x90 bits 0-3
std::uint8_t CutDotsByte(std::uint8_t b90, std::uint32_t id);              // 0x90 bits 4-5
std::uint8_t VarnishPercentByte(std::uint8_t b8e, std::uint32_t id);       // 0x8E bits 0-3
std::uint8_t RoundBottleByte(std::uint8_t layout, std::uint32_t id);       // 0x23 bits 6-7

// ---- Which popup item a stored value shows (position in its sub-menu) ----
int ChannelSetupPosition(std::uint8_t headType);  // 8 -> 0, 12 -> 2, 6 -> 3, else 1
inline int NibblePosition(std::uint8_t b) { return b & 0x0F; }
inline int RoundBottlePosition(std::uint8_t layout) { return (layout >> 6) & 1; }

// ---- Ink sequences ----
inline constexpr int kSeqLength = 6;
enum class SeqResult { Ignored, BadLetter, Ok };
// Six letters of "KCMYcm" (case matters) into six 4-bit codes, character 2k in
// the low nibble of byte k. Anything but exactly six characters is Ignored.
SeqResult ParseColorSeq(std::u16string_view text, std::array<std::uint8_t, 3>& codes);
// Six letters of N/n (bit set) and `ink`/lower case (bit clear), bit i for
// character i, bits 6-7 clear. ink is 'W' or 'V'.
SeqResult ParseInkBits(std::u16string_view text, char16_t ink, std::uint8_t& bits);
// A change the operator made to a sequence edit (typing, a paste, a drop),
// made to behave like typing, which stops at six characters: the inserted run
// is cut to what fits beside the kept text, and a change that fits nothing of
// it leaves the text as it was. Deleting always works, so a longer text the
// program wrote (the eight-character colour text) is never locked. Returns
// false when the change stands as it is; else the text and cursor to keep.
struct SeqEditCut {
  std::u16string text;
  std::size_t cursor = 0;
};
bool CutTypedSeq(std::u16string_view before, std::u16string_view after, SeqEditCut& cut);
// The colour text: six letters ("KCMYcm"[code - 1], blank for 0, '?' for a
// code without a colour) and two blanks.
std::string ColorSeqText(const std::array<std::uint8_t, 3>& codes);
// Six letters: N for a set bit, ink for a clear one (bits 0 to 5).
std::string InkBitsText(std::uint8_t bits, char ink);

// ---- Voltage-type records ----
inline constexpr int kVoltTypeRecordCount = 48;
inline constexpr int kVoltTypeNameSize = 48;
using VoltTypeName = std::array<char, kVoltTypeNameSize>;
extern std::array<VoltTypeName, kVoltTypeRecordCount> VoltTypeRecords;
extern std::int32_t gVoltTypeCount;

inline constexpr std::uint16_t kFourVoltTypesVersion = 339;
// Fills VoltTypeRecords and gVoltTypeCount: the printer's wave list when its
// wave information is valid, else "S", "U" and, with gParaPrint set and
// firmware 339 or later, "A", "B". Returns the count.
int FillVoltTypeRecords();
// The letter the voltage caption looks for: the stored letter, or for 'G' the
// voltage type when that is 32..122.
char VoltCaptionLetter(std::uint8_t letter, std::uint8_t voltType);
// The first valid record with that letter and number, or -1.
int FindVoltTypeRecord(char letter, int number);
// Steps 2 to 6 of a voltage-type choice on PcAlignPara, gVoltType and
// gVoltLetter. False (and nothing changed) for an id outside the valid records
// or a name ParseWaveName refuses.
bool ApplyVoltTypeChoice(std::uint32_t id);

// ---- Save ----
// The step-table level of a soften code: 3, 2, 1, 0 give 0, 1, 2, 3.
inline int StepLevelOfSoftenCode(std::uint8_t code) { return 3 - (code & 3); }

// ---- Profile import: the group applies in their order ----
enum class ImportApply { Voltage, PrintSettings, MainAlign, StepParas, StepTable };
inline constexpr std::array<ImportApply, 5> kImportApplyOrder = {
    ImportApply::Voltage, ImportApply::PrintSettings, ImportApply::MainAlign, ImportApply::StepParas,
    ImportApply::StepTable};
// The snapshot that follows the apply of a group.
void SnapshotAfter(ImportApply a);

}  // namespace palvor::panel
