// Bit getters and setters of the parameter block that the engine and the
// panels share, the channel-map rules, and the values the command builder
// takes from the engine. Setters change only their own bits.
#include <algorithm>

#include "engine/job_rules.h"
#include "platform/trace.h"

namespace palvor::engine {

namespace {

using platform::TraceOut;

namespace off = link::para_off;

// Nibble i sits in byte i / 2, the low nibble for even i: bytes 0x21, 0x43, 0x65 give nibbles 1 to
// 6 in order.
std::uint8_t Nibble(std::span<const std::uint8_t, 3> map, std::size_t i) {
  const std::uint8_t b = map[i / 2];
  return (i % 2) ? (b >> 4) : (b & 0x0F);
}

}  // namespace

// ---- Bits of the block ----

std::uint8_t Kest_GetPassMode(ConstParaSpan p, TestPrintFlags t) {
  // These are the same two bits that choose the base dpi; the result is 0 during a test print.
  return t.Printing ? 0 : (p[off::kBaseDpiSel] >> 4) & 3;
}

// True when the top two bits equal 1, that is output-mode bytes 0x40 to 0x7F, and never during a
// test print.
bool Kest_IsSkipBlank(ConstParaSpan p, TestPrintFlags t) {
  return !t.Printing && ((p[off::kOutputMode] >> 6) & 3) == 1;
}

std::uint8_t Kest_GetTopBits(ConstParaSpan p) { return p[off::kBaseDpiSel] >> 6; }

std::uint8_t Kest_IsColorWhiteOrder(ConstParaSpan p) { return (p[off::kWhiteOrder] & 3) == 1 ? 1 : 0; }

std::uint8_t Kest_GetWhiteColorOrder(ConstParaSpan p) { return p[off::kWhiteOrder] & 3; }

void Kest_SetWhiteColorOrder(ParaSpan p, std::uint8_t value) {
  // Only bits 0-1 change and value is masked, so 5 stores 1.
  p[off::kWhiteOrder] = static_cast<std::uint8_t>((p[off::kWhiteOrder] & ~3) | (value & 3));
}

std::uint8_t Kest_GetSoftenIntence(ConstParaSpan p) { return p[off::kOutputMode] & 3; }

// Levels above 3 clear the bits rather than being masked, e.g. 7 stores 0.
void Kest_SetSoftenIntence(ParaSpan p, std::uint8_t level) {
  std::uint8_t bits = 0;
  switch (level) {
    case 3: bits = 3; break;
    case 1: bits = 1; break;
    case 2: bits = 2; break;
    default: bits = 0; break;
  }
  p[off::kOutputMode] = static_cast<std::uint8_t>((p[off::kOutputMode] & ~3) | bits);
}

void Kest_SetSkipBlankBits(ParaSpan p, std::uint8_t value) {
  // % 64 keeps bits 0-5 and value * 64 lands in bits 6-7; the byte cast drops higher bits, so 5
  // stores 1.
  p[off::kOutputMode] = static_cast<std::uint8_t>((p[off::kOutputMode] % 64) + value * 64);
}

std::uint8_t Kest_GetWhiteMode(ConstParaSpan p) {
  // Blocks whose version word is below 367 always report 4; newer ones give bits 3-5, with 0 and 5
  // to 7 mapped to 0.
  if (link::bytes_le::get16(p.data(), off::kVersion) < 367) return 4;
  const std::uint8_t mode = (p[off::kOutputMode] >> 3) & 7;
  return (mode >= 1 && mode <= 4) ? mode : 0;
}

std::uint8_t Kest_GetJobValueB(ConstParaSpan p) { return p[off::kD4c]; }

std::uint8_t Kest_GetJobBits12(ConstParaSpan p) {
  return (link::bytes_le::get16(p.data(), off::kJobBits) >> 12) & 7;
}

// ---- Small job accessors ----

std::uint32_t Kest_GetColors(const JobProp& job) { return job.Colors; }
std::uint8_t Kest_GetPassCountValue(const JobRecord& r) { return r.Pass; }
std::uint8_t Kest_GetHighResFlag(const JobRecord& r) { return r.HighRes; }
std::uint8_t Kest_GetModeTwoOrZero(TestPrintFlags t) { return t.Printing ? 0 : 2; }

// ---- Channel maps ----

std::uint8_t Kest_GetOrderedEntry(std::span<const std::uint8_t, 12> rowMaps, std::uint8_t i) {
  // i from 0 to 3 reads bytes 3 down to 0 of RowMapA, 4 to 11 read directly, and 12 and above give
  // 0.
  if (i <= 3) return rowMaps[3 - i];
  return i < rowMaps.size() ? rowMaps[i] : 0;
}

void Kest_GetChanlist(std::span<const std::uint8_t, 4> in, std::span<std::uint8_t, 8> out) {
  for (std::size_t i = 0; i < 4; ++i) {
    // A 0 nibble wraps to 0xFF; byte 0x21 gives 0 then 1.
    out[2 * i] = static_cast<std::uint8_t>((in[i] & 0x0F) - 1);
    out[2 * i + 1] = static_cast<std::uint8_t>((in[i] >> 4) - 1);
  }
}

void Kest_UnpackChanlist(std::span<const std::uint8_t, 4> in, std::span<std::uint8_t, 8> out) {
  Kest_GetChanlist(in, out);
}

std::uint8_t Kest_CheckChannelMap(std::span<const std::uint8_t, 3> map) {
  // Indexed by code 1..6, with slot 0 unused; an out-of-range nibble is not counted, so the count
  // check fails too.
  std::array<int, 7> count{};
  bool ok = true;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t c = Nibble(map, i);
    if (c < 1 || c > 6) {
      TraceOut("chan[%d]:%d err \n", static_cast<int>(i), c);
      ok = false;
      continue;
    }
    ++count[c];
  }
  for (std::size_t c = 1; c <= 6; ++c) {
    if (count[c] != 1) {
      TraceOut("num err k:%d c:%d m:%d y:%d\n", count[1], count[2], count[3], count[4]);
      ok = false;
      break;
    }
  }
  return ok ? 1 : 0;
}

void Kest_ParseChannelSlots(std::span<const std::uint8_t, 3> map, std::span<std::uint8_t, 6> first,
                            std::span<std::uint8_t, 6> second) {
  // 0xFF marks no row; a third nibble with the same code is ignored.
  std::fill(first.begin(), first.end(), 0xFF);
  std::fill(second.begin(), second.end(), 0xFF);
  // Nozzle row 5 - i holds nibble i; walk the rows upward so the first hit is
  // the smallest row.
  for (int row = 0; row < 6; ++row) {
    // With bytes 0x21, 0x43, 0x65, row 0 reads nibble 5 (code 6) and row 5 reads nibble 0 (code
    // 1), so first holds 5, 4, 3, 2, 1, 0.
    const std::uint8_t c = Nibble(map, static_cast<std::size_t>(5 - row));
    if (c < 1 || c > 6) continue;
    if (first[c - 1] == 0xFF)
      first[c - 1] = static_cast<std::uint8_t>(row);
    else if (second[c - 1] == 0xFF)
      second[c - 1] = static_cast<std::uint8_t>(row);
  }
}

std::array<std::uint8_t, 6> Kest_BuildRowMap(std::span<const std::uint8_t, 3> map) {
  // A map that fails the check keeps the identity 0..5; a passing map has each code once, so
  // Kest_ParseChannelSlots overwrites all six entries.
  std::array<std::uint8_t, 6> rows = {0, 1, 2, 3, 4, 5};
  if (!Kest_CheckChannelMap(map)) return rows;
  std::array<std::uint8_t, 6> second{};
  Kest_ParseChannelSlots(map, rows, second);
  return rows;
}

// ---- The command builder's values ----

link::JobCommandValues Kest_GetJobCommandValues() {
  // Read once, so every value below sees the same test-print state.
  const TestPrintFlags t = CurrentTestPrint();
  const ConstParaSpan p(link::gPrinterPara);
  link::JobCommandValues v;
  v.PassCount = Kest_GetPassCountValue(gJobRecord);
  v.YResIndex = Kest_GetYResIndex(gJobRecord);
  v.XResClass = Kest_GetResolutionClass(gJobRecord, p, t);
  v.VsdWord = Kest_GetVsdWord(gJobRecord, gJobProp);
  v.Colors = static_cast<std::uint8_t>(Kest_GetColors(gJobProp));
  // The step factor takes the recorded pass byte, the same count that the total steps use.
  v.StepFactor = Kest_GetStepFactor(v.PassCount, p, t);
  // Bits 30 and 31 of the command's feed word are flags: a feed that would
  // reach them is held at the largest value below them.
  const std::uint64_t steps = Kest_CalcAllSteps(gJobProp, gJobRecord, v.PassCount, p, t);
  v.TotalFeedSteps = static_cast<std::uint32_t>(std::min<std::uint64_t>(steps, 0x3FFFFFFF));
  v.HighResFlag = Kest_GetHighResFlag(gJobRecord);
  v.TestPrinting = t.Printing;
  return v;
}

void Kest_InstallJobCommandSource() { link::SetJobCommandSource(&Kest_GetJobCommandValues); }

// Restores the same defaults as the definitions: zeroed records, no test print, and pattern 0xFF.
void ResetJobRules() {
  gJobProp = JobProp{};
  gJobRecord = JobRecord{};
  gTestPrinting = 0;
  gTestPattern = 0xFF;
}

}  // namespace palvor::engine
