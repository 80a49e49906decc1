// Resolution, pass, dot-size, step and speed rules of a job. Each table of the
// rules is one function; the functions read only their arguments.
#include "engine/job_rules.h"

#include "engine/row_groups.h"
#include "platform/trace.h"

#include <algorithm>

namespace palvor::engine {

JobProp gJobProp{};
JobRecord gJobRecord{};
// Kept atomic and read only through CurrentTestPrint, which copies them into the TestPrintFlags
// value that the rules below take.
std::atomic<std::uint8_t> gTestPrinting{0};
std::atomic<std::uint8_t> gTestPattern{0xFF};

namespace {

using platform::TraceOut;

using link::bytes_le::get16;
using link::bytes_le::get32;
using link::bytes_le::put32;
namespace off = link::para_off;

bool IsTestPattern4(TestPrintFlags t) { return t.Pattern == 4; }

}  // namespace

// Each flag is loaded once, and the rules then share this copy, so one computation sees one
// test-print state.
TestPrintFlags CurrentTestPrint() { return TestPrintFlags{gTestPrinting.load() != 0, gTestPattern.load()}; }

// Twelve little-endian words at offsets 0 to 44, in declaration order; the 48-byte span extent
// keeps every read in range.
JobProp DecodeJobProp(std::span<const std::uint8_t, kJobPropSize> b) {
  const std::uint8_t* d = b.data();
  return JobProp{get32(d, 0),  get32(d, 4),  get32(d, 8),  get32(d, 12), get32(d, 16), get32(d, 20),
                 get32(d, 24), get32(d, 28), get32(d, 32), get32(d, 36), get32(d, 40), get32(d, 44)};
}

void EncodeJobProp(const JobProp& j, std::span<std::uint8_t, kJobPropSize> out) {
  const std::uint32_t f[12] = {j.Signature, j.XDPI,   j.YDPI, j.BytesPerLine, j.Height,  j.Width,
                               j.PaperWidth, j.Colors, j.Bits, j.Pass,         j.VsdMode, j.Reserved};
  for (std::size_t i = 0; i < 12; ++i) put32(out.data(), 4 * i, f[i]);
}

// Copied before Kest_SetPrintResoution halves the job's XDPI, so later rules see the values as
// given; Pass and VsdMode keep only their low byte, e.g. Pass 300 becomes 44.
JobRecord Kest_RecordJobValues(const JobProp& job) {
  return JobRecord{job.XDPI, job.YDPI, static_cast<std::uint8_t>(job.Pass), static_cast<std::uint8_t>(job.VsdMode),
                   0};
}

// ---- Head layout, base dpi, print mode ----

std::uint8_t Kest_GetLayoutNibble(ConstParaSpan p) { return p[off::kRev0] & 0x0F; }

// A test print ignores the block; nibbles outside the listed set, such as 5 or 7, fall back to 4.
std::uint8_t Kest_GetHeadType(ConstParaSpan p, TestPrintFlags t) {
  if (t.Printing) return IsTestPattern4(t) ? 4 : 0;
  const std::uint8_t n = Kest_GetLayoutNibble(p);
  switch (n) {
    case 4: case 6: case 8: case 9: case 10: case 11: case 12: return n;
    default: return 4;
  }
}

std::uint16_t Kest_GetBaseDpi(ConstParaSpan p, TestPrintFlags t) {
  if (t.Printing) return IsTestPattern4(t) ? 180 : 720;
  switch (Kest_GetLayoutNibble(p)) {
    case 6: case 8: case 9: case 10: case 11: return 180;
    default: break;
  }
  // Every other layout nibble, 4 and 12 included, indexes this table with bits 4-5 of the selector
  // byte, e.g. 0x20 gives index 2 and so 45.
  static constexpr std::uint16_t kBySelector[4] = {180, 90, 45, 60};
  return kBySelector[(p[off::kBaseDpiSel] >> 4) & 3];
}

// Works on the recorded values, not the job's halved XDPI. For layout 8, X 720 with Y 1080 gives
// mode 6, X 720 with Y 720 gives 1, and X 1440 gives its low byte, 0xA0.
std::uint8_t Kest_GetPrintMode(const JobRecord& r, ConstParaSpan p, TestPrintFlags t) {
  if (t.Printing) return 0;
  const std::uint32_t x = r.XDPI;
  const std::uint32_t y = r.YDPI;
  const std::uint8_t lowX = static_cast<std::uint8_t>(x & 0xFF);
  std::uint8_t mode = 0;
  switch (Kest_GetLayoutNibble(p)) {
    case 8:
      mode = x == 360 ? (y % 540 == 0 ? 7 : 0) : x == 720 ? (y % 540 == 0 ? 6 : 1) : lowX;
      break;
    case 6: case 9:
      mode = x == 360 ? (y % 360 == 0 ? 7 : 0) : x == 720 ? (y % 360 == 0 ? 6 : 1) : lowX;
      break;
    case 10: case 11:
      mode = x == 360 ? 7 : x == 720 ? 6 : lowX;
      break;
    default:
      mode = x == 720 ? 1 : 0;
      break;
  }
  if (mode == kModeHighXdpi) TraceOut("HIGH_XDPI_RESOLUTION_MODE\n");
  if (mode == kModeHighYdpi) TraceOut("HIGH_YDPI_RESOLUTION_MODE\n");
  return mode;
}

// The mode comes from r, so r must already hold the values as given; a second call on the same job
// would halve XDPI and Width again. s is YDPI in whole 180s, e.g. 1440 gives 8.
ResolutionChange Kest_SetPrintResoution(JobProp& job, JobRecord& r, ConstParaSpan p, TestPrintFlags t) {
  ResolutionChange c;
  c.Mode = Kest_GetPrintMode(r, p, t);
  const std::uint32_t s = job.YDPI / 180;
  // The layouts whose heads stand at different heights take the pass count at
  // which every plane's heads reach every row (row_groups.h).
  const std::uint8_t layout = Kest_GetHeadType(p, t);
  const bool grouped = Kest_HasGroupedRows(c.Mode, layout);
  auto halve = [&] {
    job.XDPI >>= 1;
    job.Width = (job.Width + 1) / 2;
    c.HalfWidth = true;
  };
  switch (c.Mode) {
    // With fewer than two passes per 180 dpi, Pass becomes 2 * s: YDPI 720 gives s 4, and a Pass
    // of 6 (6 / 4 = 1) becomes 8. An s of 0 gives Pass 0, which PassValid rejects.
    case 1:
      if (s == 0)
        job.Pass = 0;
      else if (job.Pass / s < 2)
        job.Pass = 2 * s;
      halve();
      break;
    case 2: job.Pass = 2 * s; break;
    case kModeHighXdpi:
      job.Pass = grouped ? Kest_GroupedPass(c.Mode, layout, job.Colors, s, Kest_RowGroupLags(layout, job.YDPI, p, t))
                         : s;
      halve();
      break;
    // Without grouped rows the pass count is s / 2: YDPI 360 gives 1, and YDPI 180 gives 0.
    case kModeHighYdpi:
      job.Pass = grouped ? Kest_GroupedPass(c.Mode, layout, job.Colors, s, Kest_RowGroupLags(layout, job.YDPI, p, t))
                         : s / 2;
      break;
    default: job.Pass = s; break;
  }
  // r.Pass is a byte, so a Pass of 256 would be recorded as 0.
  c.PassValid = job.Pass >= 1 && job.Pass <= 255;
  r.Pass = static_cast<std::uint8_t>(job.Pass);
  return c;
}

// ---- Resolution classes and dot size ----

std::uint8_t Kest_GetResolutionClass(const JobRecord& r, ConstParaSpan p, TestPrintFlags t) {
  // 600 and 720 drop to class 2 in modes 1 and 6, which halve XDPI, matching the class of the
  // halved 300 or 360.
  const std::uint8_t mode = Kest_GetPrintMode(r, p, t);
  switch (r.XDPI) {
    case 150: case 180: case 225: case 270: return 1;
    case 300: case 360: return 2;
    case 450: case 540: return 3;
    case 600: case 720: return (mode == 1 || mode == kModeHighXdpi) ? 2 : 4;
    case 900: case 1080: return 5;
    case 1200: case 1440: return 6;
    case 1800: case 2160: return 7;
    case 2400: case 2880: return 8;
    default: return 0;
  }
}

std::uint8_t Kest_GetYResIndex(const JobRecord& r) {
  switch (r.YDPI) {
    case 150: case 180: return 1;
    case 300: case 360: return 2;
    case 540: return 3;
    case 600: case 720: return 4;
    case 1080: return 5;
    case 1200: case 1440: return 6;
    case 2160: return 7;
    case 2400: case 2880: return 8;
    default: return 0;
  }
}

// Index 3 comes only from a test job's own VsdMode. Otherwise X 360 with Y 720 gives 2, X 720 with
// Y 2160 gives 4, and X 720 with Y 1440 gives 1.
std::uint8_t Kest_GetVsdIndex(const JobRecord& r, const JobProp& job) {
  if (job.Reserved == kTestJobMarkA || job.Reserved == kTestJobMarkB) return static_cast<std::uint8_t>(job.VsdMode);
  if (r.XDPI < 600) return r.YDPI <= 720 ? 2 : 1;
  if (r.YDPI <= 360) return 2;
  return r.YDPI == 2160 ? 4 : 1;
}

// Packs a, b and c into bits 8-11, 4-7 and 0-3 with bit 15 set: index 1 gives 0x8641, and index 2
// at XDPI 360 gives 0x8731.
std::uint16_t Kest_GetVsdWord(const JobRecord& r, const JobProp& job) {
  const std::uint8_t v = Kest_GetVsdIndex(r, job);
  const bool low = r.XDPI == 300 || r.XDPI == 360;
  unsigned a = 6, b = 4, c = 1;
  switch (v) {
    case 2: a = 7; b = low ? 3 : 4; break;
    case 3: a = 4; b = 2; break;
    case 4: a = 2; b = 4; break;
    default: break;
  }
  const std::uint16_t word = static_cast<std::uint16_t>(((a * 16 + b) * 16 + c) | 0x8000);
  TraceOut("\nVSD:0x%x XDPI:%d YDPI:%d vmode:%d Vsd:%d\n", word, static_cast<int>(r.XDPI), static_cast<int>(r.YDPI),
           r.VsdMode, v);
  return word;
}

// ---- Steps, speed, lines ----

std::uint16_t Kest_GetStepFactor(std::uint32_t pass, ConstParaSpan p, TestPrintFlags t) {
  std::size_t at = 0;
  // Pattern 4 reads a 12-byte group chosen by 3 minus the soften bits: level 1 gives kMulParas1 +
  // 24, and pass 8 then reads +6 in it.
  if (t.Printing && IsTestPattern4(t)) {
    const std::size_t k = 3 - (p[off::kOutputMode] & 3);
    const std::size_t group = off::kMulParas1 + 12 * k;
    at = group + (pass == 4 ? 2 : pass == 6 ? 4 : pass == 8 ? 6 : pass == 12 ? 8 : 10);
    TraceOut("ANJOB_STEP_ALIGN\n");
  } else {
    at = pass == 4 ? off::kStepFactor4
         : pass == 6 ? off::kStepFactor6
         : pass == 8 ? off::kStepFactor8
         : pass == 12 ? off::kStepFactor12
                      : off::kStepFactorOther;
  }
  const std::uint16_t factor = get16(p.data(), at);
  TraceOut("index:%d, pass:%d\n", static_cast<int>(at), static_cast<int>(pass));
  TraceOut("factor:%d\n", factor);
  // A stored 0 becomes 1, so Kest_CalcAllSteps never divides by zero.
  return factor ? factor : 1;
}

// Unlisted XDPI values, 180 among them, take 23.
std::uint8_t Kest_CarriageSpeedValue(std::uint32_t x, std::uint8_t s, std::uint8_t m, std::uint8_t v) {
  switch (x) {
    case 225: return s == 7 ? 60 : 53;
    case 270: return s == 7 ? 53 : 48;
    case 300: return v == 4 ? 42 : 46;
    case 360: return s == 7 ? 38 : s == 6 ? 33 : 15;
    case 450: return 32;
    case 540: return s == 7 ? 28 : 20;
    case 600: return m == 1 ? 48 : 23;
    case 720: return (m == 1 || s == 7) ? 32 : 30;
    case 900: return 16;
    case 1080: return 14;
    case 1200: return m == 1 ? 23 : 12;
    case 1440: return m == 1 ? (v == 2 ? 20 : 22) : (v == 2 ? 10 : 11);
    default: return 23;
  }
}

// Reads job.XDPI, so after Kest_SetPrintResoution the speed follows the halved XDPI, while the VSD
// index uses the recorded values.
void Kest_UpdateSpeed(const JobProp& job, const JobRecord& r, ParaSpan p, std::uint8_t mode) {
  const std::uint8_t value =
      Kest_CarriageSpeedValue(job.XDPI, p[off::kPrintSpeed], mode, Kest_GetVsdIndex(r, job));
  p[off::kCarriageSpeed] = value;
  TraceOut("UpdateSpeed:%d\n", value);
}

// At base 180, level 0 gives 84 at 4, 8, 12 or 16 passes and 90 otherwise; level 3 masks nothing.
std::uint32_t Kest_PassSoftDotCount(std::uint16_t baseDpi, std::uint32_t pass, std::uint8_t level) {
  level &= 3;
  if (level == 3) return 0;
  if (baseDpi == 90) return level == 2 ? 16 : level == 1 ? 32 : 40;
  if (baseDpi == 45 || baseDpi == 60) return 16;
  if (level == 2) return 54;
  if (level == 1) return 72;
  return (pass == 4 || pass == 8 || pass == 12 || pass == 16) ? 84 : 90;
}

std::uint16_t Kest_GetSoftLines(const JobProp& job, ConstParaSpan p, TestPrintFlags t) {
  const std::uint32_t pass = job.Pass;
  const std::uint8_t level = p[off::kOutputMode] & 3;
  const std::uint16_t base = Kest_GetBaseDpi(p, t);
  // One pass prints every row once and unmasked: it feeds the whole band.
  if (pass == 1) return base;
  // At base 180 and level 0, pass 6 gives (180 - 90) / 6 = 15 and pass 8 gives (180 - 84) / 8 =
  // 12. The check below also keeps base - dots from wrapping.
  const std::uint32_t dots = Kest_PassSoftDotCount(base, pass, level);
  if (pass == 0 || dots >= base) return 0;
  const auto lines = static_cast<std::uint16_t>((base - dots) / pass);
  TraceOut("%dSoftDots: pass:%d softlines:%d dots:%d mode:%d\n", base, static_cast<int>(pass), lines,
           static_cast<int>(dots), level);
  return lines;
}

// 15 soft lines at YDPI 720 give 60; a result above 65535 gives 0 instead of wrapping.
std::uint16_t Kest_GetLinesPerPass(std::uint16_t softLines, std::uint32_t ydpi) {
  const std::uint64_t lines = static_cast<std::uint64_t>(softLines) * ydpi / 180;
  return lines > 0xFFFF ? 0 : static_cast<std::uint16_t>(lines);
}

// T1 is signed, so 0xFFFF counts as -1, and pass only picks the step factor. With T1 0, Y 720,
// Height 1000 and factor 1: rows = 1440 + 1000 = 2440, and steps = 2440 * 2880 * 35860 / 720 =
// 349993600.
std::uint64_t Kest_CalcAllSteps(const JobProp& job, const JobRecord& r, std::uint32_t pass, ConstParaSpan p,
                                TestPrintFlags t) {
  const std::int64_t y = r.YDPI;
  if (y == 0) return 0;
  const std::int64_t t1 = static_cast<std::int16_t>(get16(p.data(), off::kT1));
  const std::int64_t rows = (t1 + 360) * y / 180 + job.Height;
  if (rows <= 0) return 0;
  const std::uint64_t divisor = static_cast<std::uint64_t>(Kest_GetStepFactor(pass, p, t)) * static_cast<std::uint64_t>(y);
  return static_cast<std::uint64_t>(rows) * 2880u * 35860u / divisor;
}

}  // namespace palvor::engine
