// The job property record JobProp and the print-setting rules derived from it.
//
// Every rule is a pure function of its arguments: the job record, the values
// recorded at job start (JobRecord), the printer's parameter block in its own
// byte layout, and the test-print flags. Nothing here does I/O or reads a
// global behind the caller's back; the process-wide records (gJobProp,
// gJobRecord, gTestPrinting, gTestPattern) exist for the callers, and
// CurrentTestPrint() reads the flags once. Results that would make a later
// step divide by zero (a pass count or soft-line count of 0) are returned as 0
// for the caller to refuse the job; table lookups are bounded.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/net_command.h"
#include "link/printer_para.h"

namespace palvor::engine {

using link::ConstParaSpan;
using link::ParaSpan;

// ---- The job record ----
inline constexpr std::size_t kJobPropSize = 48;

struct JobProp {
  std::uint32_t Signature = 0;
  std::uint32_t XDPI = 0;
  std::uint32_t YDPI = 0;
  std::uint32_t BytesPerLine = 0;
  std::uint32_t Height = 0;
  std::uint32_t Width = 0;
  std::uint32_t PaperWidth = 0;
  std::uint32_t Colors = 0;
  std::uint32_t Bits = 0;
  std::uint32_t Pass = 0;
  std::uint32_t VsdMode = 0;
  std::uint32_t Reserved = 0;
};
static_assert(sizeof(JobProp) == kJobPropSize);

inline constexpr std::uint32_t kJobSignature = 0x5555;
inline constexpr std::uint32_t kTestJobMarkA = 0xABCE;
inline constexpr std::uint32_t kTestJobMarkB = 0xABCF;

// The record from and to its 48 little-endian bytes.
JobProp DecodeJobProp(std::span<const std::uint8_t, kJobPropSize> bytes);
void EncodeJobProp(const JobProp& job, std::span<std::uint8_t, kJobPropSize> out);

// Values recorded at job start (the XDPI and YDPI as given, the pass and dot
// mode as bytes, the high-resolution flag that nothing sets).
struct JobRecord {
  std::uint32_t XDPI = 0;
  std::uint32_t YDPI = 0;
  std::uint8_t Pass = 0;
  std::uint8_t VsdMode = 0;
  std::uint8_t HighRes = 0;
};

struct TestPrintFlags {
  bool Printing = false;
  std::uint8_t Pattern = 0xFF;
};

extern JobProp gJobProp;
extern JobRecord gJobRecord;
extern std::atomic<std::uint8_t> gTestPrinting;  // 1 while a test print runs
extern std::atomic<std::uint8_t> gTestPattern;   // its pattern id, 0xFF when none
TestPrintFlags CurrentTestPrint();

JobRecord Kest_RecordJobValues(const JobProp& job);

// ---- Head layout, base dpi, print mode ----
std::uint8_t Kest_GetLayoutNibble(ConstParaSpan p);  // byte 0xE6 bits 0-3
std::uint8_t Kest_GetHeadType(ConstParaSpan p, TestPrintFlags t);
std::uint16_t Kest_GetBaseDpi(ConstParaSpan p, TestPrintFlags t);
// Mode from the XDPI and YDPI as given (the recorded ones).
std::uint8_t Kest_GetPrintMode(const JobRecord& r, ConstParaSpan p, TestPrintFlags t);

inline constexpr std::uint8_t kModeHighXdpi = 6;  // HIGH_XDPI_RESOLUTION_MODE
inline constexpr std::uint8_t kModeHighYdpi = 7;  // HIGH_YDPI_RESOLUTION_MODE

struct ResolutionChange {
  std::uint8_t Mode = 0;
  bool HalfWidth = false;  // the mode halves XDPI and Width (gHalfWidth := 1)
  bool PassValid = false;  // the new Pass is 1..255; otherwise the job must be refused
};
// Adjusts Pass, XDPI and Width of job by the print mode and records the new pass.
ResolutionChange Kest_SetPrintResoution(JobProp& job, JobRecord& r, ConstParaSpan p, TestPrintFlags t);

// ---- Resolution classes and dot size ----
std::uint8_t Kest_GetResolutionClass(const JobRecord& r, ConstParaSpan p, TestPrintFlags t);  // XRES 0..8
std::uint8_t Kest_GetYResIndex(const JobRecord& r);                                           // YRES 0..8
std::uint8_t Kest_GetVsdIndex(const JobRecord& r, const JobProp& job);
std::uint16_t Kest_GetVsdWord(const JobRecord& r, const JobProp& job);

// ---- Steps, speed, lines ----
std::uint16_t Kest_GetStepFactor(std::uint32_t pass, ConstParaSpan p, TestPrintFlags t);  // never 0
// The carriage speed value for the XDPI (after the mode's change), speed
// selection s, mode and dot factor v.
std::uint8_t Kest_CarriageSpeedValue(std::uint32_t xdpi, std::uint8_t s, std::uint8_t mode, std::uint8_t v);
// Writes the carriage speed value into byte 0x38.
void Kest_UpdateSpeed(const JobProp& job, const JobRecord& r, ParaSpan p, std::uint8_t mode);
// The soft-dot row count s of the feathering masks for the base dpi, pass count
// and soften level (the count the soft-dot masks' Kest_GetPassSoftDots returns).
std::uint32_t Kest_PassSoftDotCount(std::uint16_t baseDpi, std::uint32_t pass, std::uint8_t level);
// (base dpi - soft dots) / Pass, the base dpi at Pass 1 (one unmasked pass);
// 0 when Pass is 0 or nothing is left (refuse).
std::uint16_t Kest_GetSoftLines(const JobProp& job, ConstParaSpan p, TestPrintFlags t);
// softLines * YDPI / 180; 0 when it does not fit 16 bits (refuse).
std::uint16_t Kest_GetLinesPerPass(std::uint16_t softLines, std::uint32_t ydpi);
// The job's total media feed: rows = (T1 + 360) * Y / 180 + Height, steps =
// rows * 2880 * 35860 / (step factor * Y); Y is the YDPI as given. 0 for Y 0.
std::uint64_t Kest_CalcAllSteps(const JobProp& job, const JobRecord& r, std::uint32_t pass, ConstParaSpan p,
                                TestPrintFlags t);

// ---- Bit getters and setters of the block ----
std::uint8_t Kest_GetPassMode(ConstParaSpan p, TestPrintFlags t);
bool Kest_IsSkipBlank(ConstParaSpan p, TestPrintFlags t);
std::uint8_t Kest_GetTopBits(ConstParaSpan p);
std::uint8_t Kest_IsColorWhiteOrder(ConstParaSpan p);
std::uint8_t Kest_GetWhiteColorOrder(ConstParaSpan p);
void Kest_SetWhiteColorOrder(ParaSpan p, std::uint8_t value);
std::uint8_t Kest_GetSoftenIntence(ConstParaSpan p);
void Kest_SetSoftenIntence(ParaSpan p, std::uint8_t level);
void Kest_SetSkipBlankBits(ParaSpan p, std::uint8_t value);
std::uint8_t Kest_GetWhiteMode(ConstParaSpan p);
std::uint8_t Kest_GetJobValueB(ConstParaSpan p);
std::uint8_t Kest_GetJobBits12(ConstParaSpan p);

// ---- Small job accessors ----
std::uint32_t Kest_GetColors(const JobProp& job);
std::uint8_t Kest_GetPassCountValue(const JobRecord& r);
std::uint8_t Kest_GetHighResFlag(const JobRecord& r);
std::uint8_t Kest_GetModeTwoOrZero(TestPrintFlags t);
inline std::uint32_t Kest_Return180() { return 180; }
inline std::uint32_t Kest_Return15() { return 15; }
inline std::uint32_t ReturnZero() { return 0; }

// ---- Channel maps ----
// Byte i of the two row maps (RowMapA then RowMapB), i 0..3 read as 3 - i; 0
// past the twelve bytes.
std::uint8_t Kest_GetOrderedEntry(std::span<const std::uint8_t, 12> rowMaps, std::uint8_t i);
// Eight nibbles of four bytes, low nibble first, each minus 1 (as a byte).
void Kest_GetChanlist(std::span<const std::uint8_t, 4> in, std::span<std::uint8_t, 8> out);
void Kest_UnpackChanlist(std::span<const std::uint8_t, 4> in, std::span<std::uint8_t, 8> out);
// 1 when the six nibbles of the three bytes (low first) hold 1..6 once each.
std::uint8_t Kest_CheckChannelMap(std::span<const std::uint8_t, 3> map);
// Per colour code 1..6 (index code - 1): the smallest and the next nozzle row
// (5 - nibble position) holding it; 0xFF where there is none.
void Kest_ParseChannelSlots(std::span<const std::uint8_t, 3> map, std::span<std::uint8_t, 6> first,
                            std::span<std::uint8_t, 6> second);
// The row map by colour code: the parsed map when it passes the check, else 0..5.
std::array<std::uint8_t, 6> Kest_BuildRowMap(std::span<const std::uint8_t, 3> map);

// ---- The command builder's values ----
// The values commands 2, 8 and 228 carry, from gJobProp, gJobRecord,
// gPrinterPara and the test-print flags.
link::JobCommandValues Kest_GetJobCommandValues();
// Installs Kest_GetJobCommandValues as the command builder's source.
void Kest_InstallJobCommandSource();

// Clears gJobProp, gJobRecord and the test-print flags (tests).
void ResetJobRules();

}  // namespace palvor::engine
