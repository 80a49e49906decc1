// The three copies of the printer's parameters and the routines between them:
//   P  gPrinterPara      what was last read from the printer, and what command 7 sends
//   W  PcAlignPara       the PC-side 362-byte block the panels edit and profiles store
//   B  gPrinterParaSync  what was last synchronised with the printer
// A change test reports 1 when a group's P bytes differ from W or from B, so a
// group whose send was never confirmed by a snapshot is sent again. Snapshots
// copy a group from P to B; applies copy it from W to P and send it (command 7
// with an update kind).
//
// One table, kParaFieldMap, names every field of W with its P source and its
// group; the fill after a parameter read, the copies, the snapshots and the
// tests all walk it. Everything here runs on the operator's thread, except the
// fill of B after a parameter read, which the transmit thread makes before the
// operator's thread sees the command done.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/printer_para.h"

namespace palvor::services {

inline constexpr std::size_t kPcAlignParaSize = 362;
using PcAlignParaBlock = std::array<std::uint8_t, kPcAlignParaSize>;

// W, B and the voltage type as last synchronised.
extern PcAlignParaBlock PcAlignPara;
extern link::PrinterParaBlock gPrinterParaSync;
extern std::atomic<std::uint8_t> gVoltTypeSync;

// Offsets of the fields of PcAlignPara.
namespace align_off {
inline constexpr std::size_t kBidiSet1 = 0x00;      // u8[4]
inline constexpr std::size_t kCvHDistance = 0x04;   // u16
inline constexpr std::size_t kBidiSet2 = 0x06;      // u8[4]
inline constexpr std::size_t kCwHDistance = 0x0A;   // u16
inline constexpr std::size_t kDirection = 0x0C;
inline constexpr std::size_t kSpeed = 0x0D;
inline constexpr std::size_t kPrintByte02 = 0x0E;
inline constexpr std::size_t kPrintByte5A = 0x0F;
inline constexpr std::size_t kHeadSelect = 0x10;
inline constexpr std::size_t kPrintByte40 = 0x11;
inline constexpr std::size_t kPrintByte68 = 0x12;
inline constexpr std::size_t kOutputMode = 0x13;
inline constexpr std::size_t kOutputMode2 = 0x14;
inline constexpr std::size_t kColorSeq = 0x15;      // u8[3]
inline constexpr std::size_t kPrintByte48 = 0x18;
inline constexpr std::size_t kOrderFlags = 0x19;
inline constexpr std::size_t kVoltFlags = 0x1A;
inline constexpr std::size_t kVoltageBaseDiv = 0x1C;  // u16
inline constexpr std::size_t kVoWave3Div = 0x1E;      // u16
inline constexpr std::size_t kVoltageSetup = 0x20;    // u16: low byte value, high byte letter
inline constexpr std::size_t kVoltLetter = 0x21;
inline constexpr std::size_t kVoltType = 0x22;
inline constexpr std::size_t kLayoutFlags = 0x23;     // bit 6 round mode
inline constexpr std::size_t kLayoutFlags2 = 0x24;
inline constexpr std::size_t kLayoutByteE9 = 0x26;
inline constexpr std::size_t kAlignGroupA = 0x38;     // i8[32]
inline constexpr std::size_t kAlignGroupB = 0x58;     // i8[32]
inline constexpr std::size_t kParaByte04 = 0x78;
inline constexpr std::size_t kParaByte08 = 0x79;
inline constexpr std::size_t kStepOffset = 0x7A;      // u16[6]
inline constexpr std::size_t kStepExtra = 0x86;       // u16[2]
inline constexpr std::size_t kInkSettings = 0x8A;     // u8[8]
inline constexpr std::size_t kMulParas = 0x92;        // 100 bytes
inline constexpr std::size_t kTableTail = 0xF6;       // 10 bytes
inline constexpr std::size_t kMulHeadPara = 0x100;    // 64 bytes: m_hPara u16[16], m_vPara u16[16]
inline constexpr std::size_t kLampBlock = 0x140;      // 42 bytes
}  // namespace align_off
static_assert(align_off::kLampBlock + 42 == kPcAlignParaSize);
static_assert(align_off::kMulParas + 100 == align_off::kTableTail);
static_assert(align_off::kTableTail + 10 == align_off::kMulHeadPara);

// The step table: two sets of four 12-byte entries (6 u16 in stepoffset order),
// set 0 at bytes 0..47, set 1 at 50..97; one entry per soften level index
// (0 Close, 1 Low, 2 Mid, 3 High).
inline constexpr std::size_t kMulParasSize = 100;
inline constexpr std::size_t kStepEntrySize = 12;
inline constexpr std::size_t kStepSetStride = 50;
inline constexpr std::size_t kStepSetBytes = 48;
inline constexpr int kMaxStepLevel = 3;
inline constexpr std::uint8_t kRoundModeBit = 0x40;
inline constexpr std::size_t kMulHeadSize = 64;
inline constexpr std::size_t kMulHeadHalfSize = 32;

// Groups of fields; a field may belong to more than one.
enum ParaGroup : std::uint16_t {
  kGroupNone = 0,
  kGroupPrintMode = 1u << 0,
  kGroupMainAlign = 1u << 1,
  kGroupVoltage = 1u << 2,
  kGroupStep = 1u << 3,
  kGroupAlignA = 1u << 4,
  kGroupAlignB = 1u << 5,
  kGroupStepTable = 1u << 6,
  kGroupMulHead = 1u << 7,
  kGroupLamps = 1u << 8,
  kGroupReadOnly = 1u << 9,  // filled from the printer, never written back
};

// P source of the voltage-type field: not a byte of the block but gVoltType.
inline constexpr std::size_t kFromVoltType = 0xFFFF;

struct ParaField {
  std::size_t w;      // offset in PcAlignPara
  std::size_t width;  // bytes, copied as they stand (little-endian on both sides)
  std::size_t p;      // offset in gPrinterPara, or kFromVoltType
  std::uint16_t groups;
};

std::span<const ParaField> ParaFieldMap();

// ---- Change tests: 1 changed, 0 not ----
int IsPrintModeChanged();
int IsAlignParaChanged();
int IsVoltageChanged();
int IsPrintParaChanged();
int IsStepOffsetChanged();
int IsAlignGroupAChanged();
int IsAlignGroupBChanged();
int IsAlignGroupsChanged();
int IsMulParasChanged();
int IsStepSet0Changed();
int IsStepSet1Changed();
int IsRoundModeChange();
// 1 when the entry of level (set by the round bit of P) differs from values;
// 0 for a level above 3.
int IsMulParasEntryChanged(const std::uint8_t* values, int level);
int IsMulHeadParaChanged();

// ---- Snapshots: B := P for one group ----
void SavePrintModeSnapshot();
void SaveAlignSnapshot();
void SaveVoltageSnapshot();  // also gVoltTypeSync := gVoltType
void SaveStepOffsetSnapshot();
void SaveAlignGroupsSnapshot();
void SaveMulParasSnapshot();

// ---- Copies and applies (1 success, 0 failure) ----
int ApplyPrintSettings();
void CopyMainAlignSettings();
int ApplyMainAlignSettings();
void CopyVoltageSettings();
int ApplyVoltageSettings();
int ApplyStepParas();
int ApplyAlignParas();
int ApplyStepTable();
int SaveCurrentStepParas(int level);
int SaveAndSendStepTable(int level);
void JudgeStoreStepParas(int level, int load);
int RestoreMulHeadPara();
int SyncMulHeadPara();
// The step panel's coefficient arithmetic: a * b / 4064 in 64 bits, clamped to 0xFFFF.
std::uint32_t MulDiv4064(std::uint32_t a, std::uint32_t b);

// The setup panel's Save of the step values when the round mode changed:
// if the round bit changed, the step values in force are stored into the old
// set's entry of the current soften level (sent, then snapshotted) and the new
// set's entry becomes the values in force. 1, or 0 when the send failed.
int SaveRoundModeStepParas();

// ---- Fill after a parameter read ----
// W := P for every field except the multi-head and lamp blocks (voltType from gVoltType).
void FillPcAlignParaFromPrinter();
// B := P whole, gVoltTypeSync := gVoltType.
void SyncAllFromPrinter();

// Clears W, B and gVoltTypeSync (tests).
void ResetParaCopies();

}  // namespace palvor::services
