// The field map is the parameter-copy table, one line per field in W order. Groups that
// share a test or copy walk the map with their group bit; the few extras the
// groups carry beyond their own fields (0xDE with the main alignment, 0xE7 and
// 0xDE..0xDF in its copy) are written out in the routine that has them.
#include "services/para_copies.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "link/net_command.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "services/engine_para.h"
#include "services/link_jobs.h"

namespace palvor::services {

// W starts all zero and stays so until FillPcAlignParaFromPrinter fills it; ResetParaCopies zeroes
// it again.
PcAlignParaBlock PcAlignPara{};
// B has the same layout as P. Only the snapshots, SyncAllFromPrinter and SyncMulHeadPara write it,
// and the change tests compare P against it.
link::PrinterParaBlock gPrinterParaSync{};
// The B side of the voltage-type field: that field's P source is the atomic gVoltType, not a byte
// of the block, so its synchronised value is held here.
std::atomic<std::uint8_t> gVoltTypeSync{0};

namespace {

using link::gPrinterPara;
using link::gVoltType;
using platform::TraceOut;
namespace off = align_off;

// The pause after each successful send in the voltage and alignment applies, before the next
// command goes out.
constexpr std::chrono::milliseconds kApplyPause{500};
// The printer version, read little-endian from P, from which keypad command 236 carries all three
// voltage words; only with gParaPrint nonzero.
constexpr std::uint16_t kVoltageKeypadVersion = 342;

// Short aliases keep each map line short. A field may carry several bits ORed together, as
// voltFlags does with PM | VI.
constexpr std::uint16_t PM = kGroupPrintMode, MA = kGroupMainAlign, VI = kGroupVoltage, ST = kGroupStep,
                        GA = kGroupAlignA, GB = kGroupAlignB, TB = kGroupStepTable, MH = kGroupMulHead,
                        LA = kGroupLamps, RO = kGroupReadOnly;

// Each line gives the W offset, the width, the P offset (or kFromVoltType) and the groups. For
// example {0x04, 2, 0xCE, MA} ties W bytes 0x04..0x05 to P bytes 0xCE..0xCF in the main alignment
// group. Field returns the first line whose W offset matches.
constexpr ParaField kMap[] = {
    {0x00, 1, 0xA4, MA}, {0x01, 1, 0xA5, MA}, {0x02, 1, 0xA3, MA}, {0x03, 1, 0xA1, MA},  // bidiSet1
    {0x04, 2, 0xCE, MA},                                                                 // cvHDistance
    {0x06, 1, 0xB0, MA}, {0x07, 1, 0xB1, MA}, {0x08, 1, 0xAF, MA}, {0x09, 1, 0xAD, MA},  // bidiSet2
    {0x0A, 2, 0xD0, MA},                                                                 // cwHDistance
    {0x0C, 1, 0x32, PM}, {0x0D, 1, 0x31, PM}, {0x0E, 1, 0x02, PM}, {0x0F, 1, 0x5A, PM},
    {0x10, 1, 0x69, PM}, {0x11, 1, 0x40, PM}, {0x12, 1, 0x68, PM}, {0x13, 1, 0x43, PM},
    {0x14, 1, 0x44, PM},
    {0x15, 3, 0x45, VI},                                                                 // colorSeq
    {0x18, 1, 0x48, VI},
    {0x19, 1, 0x49, PM},                                                                 // orderFlags
    {0x1A, 1, 0x4A, PM | VI},                                                            // voltFlags
    {0x1C, 2, 0xCC, VI},                                                                 // VoltageBaseDiv
    {0x1E, 2, 0x74, VI},                                                                 // Vo_wave3div
    {0x20, 2, 0x7E, VI},                                                                 // VoltageSetup
    {0x22, 1, kFromVoltType, VI},                                                        // voltType
    {0x23, 1, 0xE6, VI},                                                                 // layoutFlags
    {0x24, 1, 0xE7, VI},                                                                 // layoutFlags2
    {0x26, 1, 0xE9, RO},                                                                 // layoutByteE9
    {0x38, 32, 0xEA, GA},                                                                // alignGroupA
    {0x58, 32, 0x10A, GB},                                                               // alignGroupB
    {0x78, 1, 0x04, RO}, {0x79, 1, 0x08, RO},                                            // paraByte04/08
    {0x7A, 2, 0x2E, ST}, {0x7C, 2, 0x28, ST}, {0x7E, 2, 0x2A, ST},                       // stepoffset
    {0x80, 2, 0x2C, ST}, {0x82, 2, 0x24, ST}, {0x84, 2, 0x26, ST},
    {0x86, 2, 0x64, ST}, {0x88, 2, 0x66, ST},                                            // stepExtra
    {0x8A, 8, 0xDE, VI},                                                                 // inkSettings
    {0x92, 100, 0x12A, TB},                                                              // mulParas
    {0xF6, 10, 0x18E, RO},                                                               // table tail
    {0x100, 64, 0x1A4, MH},                                                              // mulHeadPara
    {0x140, 42, 0x1E4, LA},                                                              // lampBlock
};

static_assert(std::size(kMap) > 0);
// This check runs at compile time and needs w + width <= 362 and p + width <= the P size on every
// line; the voltage-type line skips the P check. The lamp block ends exactly at 0x140 + 42 = 362.
constexpr bool MapFits() {
  for (const ParaField& f : kMap) {
    if (f.w + f.width > kPcAlignParaSize) return false;
    if (f.p != kFromVoltType && f.p + f.width > link::kPrinterParaSize) return false;
  }
  return true;
}
static_assert(MapFits(), "every field lies inside both blocks");

// P bytes of one field compared with W, or with B.
bool DiffersFromW(const ParaField& f) {
  // The voltage-type field is one byte, so the atomic is compared with W's byte directly.
  if (f.p == kFromVoltType) return gVoltType.load() != PcAlignPara[f.w];
  return std::memcmp(&gPrinterPara[f.p], &PcAlignPara[f.w], f.width) != 0;
}
// B mirrors P's layout, so B is read at the field's P offset, not its W offset.
bool DiffersFromB(const ParaField& f) {
  if (f.p == kFromVoltType) return gVoltType.load() != gVoltTypeSync.load();
  return std::memcmp(&gPrinterPara[f.p], &gPrinterParaSync[f.p], f.width) != 0;
}

// A field counts when P differs from W or from B. After an apply (W to P) with no snapshot, P
// still differs from B, so the group keeps reporting a change until the snapshot confirms it.
bool GroupChanged(std::uint16_t group) {
  for (const ParaField& f : kMap)
    if ((f.groups & group) && (DiffersFromW(f) || DiffersFromB(f))) return true;
  return false;
}

// One field by its W offset.
const ParaField& Field(std::size_t w) {
  for (const ParaField& f : kMap)
    if (f.w == w) return f;
  return kMap[0];  // unreachable for the offsets used below
}

bool FieldChanged(std::size_t w) {
  const ParaField& f = Field(w);
  return DiffersFromW(f) || DiffersFromB(f);
}

// One offset serves both blocks, because B and P share a layout.
void CopyPToB(std::size_t p, std::size_t n) { std::memcpy(&gPrinterParaSync[p], &gPrinterPara[p], n); }

void SnapshotGroup(std::uint16_t group) {
  for (const ParaField& f : kMap) {
    if (!(f.groups & group)) continue;
    // The voltage-type field is snapshotted from the atomic, not from a byte of P.
    if (f.p == kFromVoltType) gVoltTypeSync.store(gVoltType.load());
    else CopyPToB(f.p, f.width);
  }
}

void CopyWToP(const ParaField& f) {
  if (f.p == kFromVoltType) gVoltType.store(PcAlignPara[f.w]);
  else std::memcpy(&gPrinterPara[f.p], &PcAlignPara[f.w], f.width);
}

// A field in several groups is copied once, whichever of its bits matched.
void CopyGroupWToP(std::uint16_t group) {
  for (const ParaField& f : kMap)
    if (f.groups & group) CopyWToP(f);
}

bool RangeDiffers(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) { return std::memcmp(a, b, n) != 0; }

// UpdatePara sends command 7 with the kind it reads from gUpdateKind, so the store must come
// first. Returns UpdatePara's 1 or 0.
int Send(std::uint8_t kind) {
  link::gUpdateKind.store(kind);
  return UpdatePara();
}

// The round-mode bit (0x40) lives in P's kRev0 byte and in W's layoutFlags. It selects which set
// of the step table holds an entry.
bool RoundBitOfP() { return (gPrinterPara[link::para_off::kRev0] & kRoundModeBit) != 0; }
bool RoundBitOfW() { return (PcAlignPara[off::kLayoutFlags] & kRoundModeBit) != 0; }

// Set 1, level 2 gives 50 + 2 * 12 = 74. Set 0, level 3 gives 36, whose entry ends at byte 47.
std::size_t EntryOffset(bool set1, int level) {
  return (set1 ? kStepSetStride : 0) + static_cast<std::size_t>(level) * kStepEntrySize;
}

// Levels 0..3; negative levels are rejected as well.
bool LevelValid(int level) { return level >= 0 && level <= kMaxStepLevel; }

// These P offsets are used directly by the routines below rather than through the map.
constexpr std::size_t kPMulParas = link::para_off::kMulParas1;
constexpr std::size_t kPMulHead = link::para_off::kMulHeadPara;
constexpr std::size_t kPInk0 = link::para_off::kRowTypeA;  // 0xDE
constexpr std::size_t kPVoltLetter = 0x7F;                 // high byte of VoltageSetup

}  // namespace

std::span<const ParaField> ParaFieldMap() { return kMap; }

// ---- Tests ----

int IsPrintModeChanged() { return GroupChanged(kGroupPrintMode) ? 1 : 0; }

// The main alignment test also checks P's first ink byte (0xDE) against B and W, and then the
// multi-head block.
int IsAlignParaChanged() {
  if (GroupChanged(kGroupMainAlign)) return 1;
  if (gPrinterPara[kPInk0] != gPrinterParaSync[kPInk0] || gPrinterPara[kPInk0] != PcAlignPara[off::kInkSettings])
    return 1;
  return IsMulHeadParaChanged();
}

// Only the three voltage words are checked. ApplyVoltageSettings uses this narrower test to decide
// whether a keypad packet goes out.
int IsVoltageChanged() {
  return (FieldChanged(off::kVoltageSetup) || FieldChanged(off::kVoltageBaseDiv) || FieldChanged(off::kVoWave3Div))
             ? 1 : 0;
}

// The voltage-and-ink group whole, the voltage type among it.
int IsPrintParaChanged() { return (IsVoltageChanged() || GroupChanged(kGroupVoltage)) ? 1 : 0; }

int IsStepOffsetChanged() { return GroupChanged(kGroupStep) ? 1 : 0; }
int IsAlignGroupAChanged() { return GroupChanged(kGroupAlignA) ? 1 : 0; }
int IsAlignGroupBChanged() { return GroupChanged(kGroupAlignB) ? 1 : 0; }
// Both groups are always evaluated only as far as the first change: B is not checked once A has
// changed.
int IsAlignGroupsChanged() { return (IsAlignGroupAChanged() || IsAlignGroupBChanged()) ? 1 : 0; }
int IsMulParasChanged() { return GroupChanged(kGroupStepTable) ? 1 : 0; }

namespace {
// from is relative to the table start. The table is contiguous in all three blocks, so the same
// relative range is compared in each.
int TableRangeChanged(std::size_t from, std::size_t n) {
  const std::uint8_t* p = &gPrinterPara[kPMulParas + from];
  return (RangeDiffers(p, &PcAlignPara[off::kMulParas + from], n) ||
          RangeDiffers(p, &gPrinterParaSync[kPMulParas + from], n)) ? 1 : 0;
}
}  // namespace

// Set 0 covers table bytes 0..47 and set 1 covers 50..97; bytes 48, 49, 98 and 99 are compared by
// neither test.
int IsStepSet0Changed() { return TableRangeChanged(0, kStepSetBytes); }
int IsStepSet1Changed() { return TableRangeChanged(kStepSetStride, kStepSetBytes); }

// Only bit 0x40 is compared: P against B and P against W.
int IsRoundModeChange() {
  const std::uint8_t p = gPrinterPara[link::para_off::kRev0] & kRoundModeBit;
  const std::uint8_t b = gPrinterParaSync[link::para_off::kRev0] & kRoundModeBit;
  const std::uint8_t w = PcAlignPara[off::kLayoutFlags] & kRoundModeBit;
  return (p != b || p != w) ? 1 : 0;
}

// Compares with P only, not with B or W, in the set chosen by P's round bit. Null values or a
// level outside 0..3 gives 0.
int IsMulParasEntryChanged(const std::uint8_t* values, int level) {
  if (values == nullptr || !LevelValid(level)) return 0;
  const std::size_t at = kPMulParas + EntryOffset(RoundBitOfP(), level);
  return RangeDiffers(&gPrinterPara[at], values, kStepEntrySize) ? 1 : 0;
}

int IsMulHeadParaChanged() { return GroupChanged(kGroupMulHead) ? 1 : 0; }

// ---- Snapshots ----

void SavePrintModeSnapshot() { SnapshotGroup(kGroupPrintMode); }
// Also snapshots P's byte 0xDE, the extra byte IsAlignParaChanged checks.
void SaveAlignSnapshot() {
  SnapshotGroup(kGroupMainAlign);
  CopyPToB(kPInk0, 1);
}
void SaveVoltageSnapshot() { SnapshotGroup(kGroupVoltage); }
void SaveStepOffsetSnapshot() { SnapshotGroup(kGroupStep); }
// Both align groups are snapshotted in one walk of the map.
void SaveAlignGroupsSnapshot() { SnapshotGroup(kGroupAlignA | kGroupAlignB); }
void SaveMulParasSnapshot() { SnapshotGroup(kGroupStepTable); }

// ---- Copies and applies ----

int ApplyPrintSettings() {
  CopyGroupWToP(kGroupPrintMode);
  return Send(link::kUpdateGeneral);
}

// Besides the group's fields, this copies layoutFlags2 to the byte after kRev0 and the first two
// ink bytes to P 0xDE..0xDF. No send happens here.
void CopyMainAlignSettings() {
  CopyGroupWToP(kGroupMainAlign);
  gPrinterPara[link::para_off::kRev0 + 1] = PcAlignPara[off::kLayoutFlags2];
  gPrinterPara[kPInk0] = PcAlignPara[off::kInkSettings];
  gPrinterPara[kPInk0 + 1] = PcAlignPara[off::kInkSettings + 1];
}

int ApplyMainAlignSettings() {
  CopyMainAlignSettings();
  return Send(link::kUpdateGeneral);
}

void CopyVoltageSettings() { CopyGroupWToP(kGroupVoltage); }

// The copy comes first, so P equals W. IsVoltageChanged then reports a change only where P differs
// from B, which means the voltage words changed since the last snapshot.
int ApplyVoltageSettings() {
  CopyVoltageSettings();
  // The letter is the high byte of VoltageSetup, taken from P after the copy.
  gEngineParaCopy.VoltLetter = gPrinterPara[kPVoltLetter];
  if (IsVoltageChanged()) {
    const auto get16 = [](std::size_t o) { return link::bytes_le::get16(PcAlignPara.data(), o); };
    const std::uint16_t version = link::bytes_le::get16(gPrinterPara.data(), link::para_off::kVersion);
    int sent;
    // Command 236 takes base div, setup and wave3 div. The fallback command 6 takes 1, setup and
    // 0.
    if (link::gParaPrint.load() != 0 && version >= kVoltageKeypadVersion)
      sent = DoPCKeyPadCmd(kKeypadVoltageNew, get16(off::kVoltageBaseDiv), get16(off::kVoltageSetup),
                           get16(off::kVoWave3Div));
    else
      sent = DoPCKeyPadCmd(kKeypadVoltage, 1, get16(off::kVoltageSetup), 0);
    // The voltage travels only in the keypad packet: without it the apply has failed.
    if (sent != 1) {
      TraceOut("voltage keypad packet failed\n");
      return 0;
    }
    // The pause lets the keypad packet be handled before command 7 follows.
    platform::sleep_for(kApplyPause);
  }
  return Send(link::kUpdateGeneral) == 1 ? 1 : 0;
}

int ApplyStepParas() {
  CopyGroupWToP(kGroupStep);
  return Send(link::kUpdateGeneral);
}

// Each align group is copied and sent only when it has changed. The first failed send returns 0 at
// once, so group B is not tried after a failure in A. Nothing here snapshots B.
int ApplyAlignParas() {
  if (IsAlignGroupAChanged()) {
    CopyGroupWToP(kGroupAlignA);
    if (Send(link::kUpdateAlign1) != 1) return 0;
    platform::sleep_for(kApplyPause);
  }
  if (IsAlignGroupBChanged()) {
    CopyGroupWToP(kGroupAlignB);
    if (Send(link::kUpdateAlign2) != 1) return 0;
    platform::sleep_for(kApplyPause);
  }
  return 1;
}

namespace {
// Sends the sets that differ: 1, or 0 at the first failed send.
int SendChangedStepSets() {
  // The && means a set is sent only when it has changed; set 1 is not tried after set 0 fails.
  if (IsStepSet0Changed() && Send(link::kUpdateSteps1) != 1) return 0;
  if (IsStepSet1Changed() && Send(link::kUpdateSteps2) != 1) return 0;
  return 1;
}
}  // namespace

// After the whole 100-byte copy P equals W, so the set tests in effect compare P with B.
int ApplyStepTable() {
  std::memcpy(&gPrinterPara[kPMulParas], &PcAlignPara[off::kMulParas], kMulParasSize);
  return SendChangedStepSets();
}

// The 12 bytes in force (six u16 at stepoffset) go into the entry chosen by P's round bit. For
// example, level 1 with the bit set writes W 0x92 + 62 = 0xD0..0xDB. The whole table then goes to
// P, and nothing is sent.
int SaveCurrentStepParas(int level) {
  if (!LevelValid(level)) return 0;
  std::memcpy(&PcAlignPara[off::kMulParas + EntryOffset(RoundBitOfP(), level)], &PcAlignPara[off::kStepOffset],
              kStepEntrySize);
  std::memcpy(&gPrinterPara[kPMulParas], &PcAlignPara[off::kMulParas], kMulParasSize);
  return 1;
}

int SaveAndSendStepTable(int level) {
  if (SaveCurrentStepParas(level) != 1) return 0;
  return SendChangedStepSets();
}

// This is the reverse of SaveCurrentStepParas: the entry is loaded into stepoffset, with the set
// chosen by W's round bit, not P's.
void JudgeStoreStepParas(int level, int load) {
  if (load == 0 || !LevelValid(level)) return;
  std::memcpy(&PcAlignPara[off::kStepOffset], &PcAlignPara[off::kMulParas + EntryOffset(RoundBitOfW(), level)],
              kStepEntrySize);
}

namespace {
// Half 0 is bytes 0..31 and half 1 is bytes 32..63 of the 64-byte block.
bool HalfDiffers(const std::uint8_t* a, const std::uint8_t* b, std::size_t half) {
  return RangeDiffers(a + half * kMulHeadHalfSize, b + half * kMulHeadHalfSize, kMulHeadHalfSize);
}
}  // namespace

// Each half of P that differs from W or from B gets W's half, so afterwards every half of P equals
// W. The result is always 1.
int RestoreMulHeadPara() {
  std::uint8_t* p = &gPrinterPara[kPMulHead];
  const std::uint8_t* w = &PcAlignPara[off::kMulHeadPara];
  const std::uint8_t* b = &gPrinterParaSync[kPMulHead];
  for (std::size_t half = 0; half < 2; ++half)
    if (HalfDiffers(p, w, half) || HalfDiffers(p, b, half))
      std::memcpy(p + half * kMulHeadHalfSize, w + half * kMulHeadHalfSize, kMulHeadHalfSize);
  return 1;
}

// Each half that now differs from B is written with kind 20 and copied into B only on success. A
// failure on half 1 still leaves half 0 synced.
int SyncMulHeadPara() {
  RestoreMulHeadPara();
  const std::uint8_t* p = &gPrinterPara[kPMulHead];
  std::uint8_t* b = &gPrinterParaSync[kPMulHead];
  for (std::uint8_t half = 0; half < 2; ++half) {
    if (!HalfDiffers(p, b, half)) continue;
    if (SaveOrGetMulHeadPara(link::kUpdateMulHeadWrite, half) != 1) return 0;
    // Only a half the printer took becomes the synchronised one.
    std::memcpy(b + half * kMulHeadHalfSize, p + half * kMulHeadHalfSize, kMulHeadHalfSize);
  }
  return 1;
}

// For example, 2032 * 100 = 203200 and 203200 / 4064 = 50. The 64-bit product cannot overflow, and
// the quotient is clamped to 0xFFFF.
std::uint32_t MulDiv4064(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t v = static_cast<std::uint64_t>(a) * b / 4064u;
  return v > 0xFFFFu ? 0xFFFFu : static_cast<std::uint32_t>(v);
}

// Nothing is done when the round bit agrees in P, B and W. The save below uses P's bit (the old
// set) and the load uses W's bit (the new set).
int SaveRoundModeStepParas() {
  if (!IsRoundModeChange()) return 1;
  // Soften code 3, 2, 1, 0 is level index 0, 1, 2, 3.
  const int level = 3 - (gPrinterPara[link::para_off::kOutputMode] & 0x03);
  // The table is sent and snapshotted only when the old set's entry differs from the values in
  // force.
  if (IsMulParasEntryChanged(&PcAlignPara[off::kStepOffset], level)) {
    if (SaveAndSendStepTable(level) != 1) return 0;
    SaveMulParasSnapshot();
  }
  JudgeStoreStepParas(level, 1);
  return 1;
}

// ---- Fill ----

void FillPcAlignParaFromPrinter() {
  // W's multi-head and lamp blocks are left as they stand; the read-only fields are filled here
  // too.
  for (const ParaField& f : kMap) {
    if (f.groups & (kGroupMulHead | kGroupLamps)) continue;
    if (f.p == kFromVoltType) PcAlignPara[f.w] = gVoltType.load();
    else std::memcpy(&PcAlignPara[f.w], &gPrinterPara[f.p], f.width);
  }
}

// B takes the whole P block, including bytes that no field of the map covers.
void SyncAllFromPrinter() {
  gPrinterParaSync = gPrinterPara;
  gVoltTypeSync.store(gVoltType.load());
}

// Only W, B and the synchronised voltage type are cleared; P and gVoltType keep their values.
void ResetParaCopies() {
  PcAlignPara.fill(0);
  gPrinterParaSync.fill(0);
  gVoltTypeSync.store(0);
}

}  // namespace palvor::services
