// StartPrint: the job's checks, its opening on the printer and the job start's
// sixteen steps. Every refusal that can be decided from the job alone comes
// before anything is opened; the resolution refusals come after the printer job
// was created and close it again through ClosePrint.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "platform/trace.h"
#include "engine/driver_jobparts.h"
#include "engine/intake_tables.h"
#include "engine/row_groups.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "link/swath_header.h"
#include "link/swath_queue.h"

namespace palvor::engine {

std::uint8_t gInitWithJobOpen = 0;
std::uint8_t gJobMode = 0;

namespace {

using platform::TraceOut;

constexpr std::uint32_t kMinWidth = 8;
constexpr std::uint32_t kMaxColors = 10;
constexpr std::uint32_t kMaxXdpi = 720;

void LogPrintJobProperty(const JobProp& j) {
  TraceOut(
      "Signature:0x%x XDPI:%u YDPI:%u BytesPerLine:%u Height:%u Width:%u PaperWidth:%u Colors:%u Bits:%u Pass:%u "
      "VsdMode:%u Reserved:%u\n",
      j.Signature, j.XDPI, j.YDPI, j.BytesPerLine, j.Height, j.Width, j.PaperWidth, j.Colors, j.Bits, j.Pass,
      j.VsdMode, j.Reserved);
}

// Refusals that need nothing but the job as given.
std::optional<DriverText> CheckJobShape(const JobProp& j) {
  if (j.Width < kMinWidth) return DriverText::kWidthTooSmall;
  if (j.XDPI == 0) return DriverText::kXdpiZero;
  if (j.Colors == 0 || j.Colors > kMaxColors) return DriverText::kColorsOutOfRange;
  return std::nullopt;
}

// A stored line must fit one row of a delay ring: (Width + 4 x XDPI) / 4 bytes.
bool LineFitsRing(std::uint32_t stride, const JobProp& given) {
  const std::uint64_t padded = std::uint64_t{given.Width} + 4ull * given.XDPI;
  return stride <= padded / 4;
}

// Step 10, on the XDPI and YDPI as given.
std::optional<DriverText> ResolutionRefusal(const JobProp& given) {
  if (given.XDPI > kMaxXdpi) return DriverText::kXdpiAbove720;
  const TestPrintFlags t = CurrentTestPrint();
  const std::uint8_t layout = Kest_GetHeadType(link::ConstParaSpan(link::gPrinterPara), t);
  if (layout == 8 && given.YDPI % 540 != 0) return DriverText::kLayout8Ydpi;
  if (layout == 9 && given.YDPI % 360 != 0) return DriverText::kLayout9Ydpi;
  // The layouts whose print mode follows the resolution: any other XDPI would
  // take its mode from the XDPI's low byte, which no splitter serves.
  if (!t.Printing) {
    const link::ConstParaSpan p(link::gPrinterPara);
    const std::uint8_t nibble = Kest_GetLayoutNibble(p);
    const bool byResolution = nibble == 6 || (nibble >= 8 && nibble <= 11);
    if (byResolution && given.XDPI != 360 && given.XDPI != 720) return DriverText::kLayoutXdpi;
    // The high horizontal resolution splits each cycle's passes into even and
    // odd columns; an odd pass count leaves pixels unprinted.
    if (Kest_GetPrintMode(gJobRecord, p, t) == kModeHighXdpi && gJobProp.Pass % 2 != 0)
      return DriverText::kOddPassHalfXdpi;
  }
  return std::nullopt;
}

// The colour-count rule of the head layout nibble r (layout code h).
std::optional<DriverText> ColourCountRule(std::uint8_t r, std::uint8_t h, std::uint32_t colors) {
  const bool known = r == 6 || r == 8 || r == 9 || r == 10 || r == 11 || r == 12;
  if ((r == 4 || !known) && (colors < 6 || colors > 10)) return DriverText::kColors6To10;
  if (h == 12 && (colors < 4 || colors > 8)) return DriverText::kColors4To8;
  if (h == 8 && colors != 6) return DriverText::kColorsExactly6;
  return std::nullopt;
}

// The colour counts a job may have on the printer's head layout: those the
// colour rule takes and whose every plane some head prints.
std::vector<std::uint32_t> PrintableColourCounts(ConstParaSpan p) {
  const std::uint8_t r = Kest_GetLayoutNibble(p);
  const std::uint8_t h = Kest_GetHeadType(p, TestPrintFlags{});
  std::vector<std::uint32_t> counts;
  for (std::uint32_t n = 1; n <= kMaxColors; ++n)
    if (!ColourCountRule(r, h, n) && Kest_UnprintedPlanes(h, n) == 0) counts.push_back(n);
  return counts;
}

// The last StartPrint's refusal (kNoRefusal: none).
constexpr int kNoRefusal = -1;
std::atomic<int> gLastRefusal{kNoRefusal};

std::uint32_t Refuse(DriverText t) {
  gLastRefusal.store(static_cast<int>(t), std::memory_order_release);
  std::string detail;
  if (t == DriverText::kPlanesUnprinted)
    detail = DriverColourCounts(PrintableColourCounts(link::ConstParaSpan(link::gPrinterPara)),
                                gSystemLcid.load(std::memory_order_acquire));
  ShowDriverMessage(t, detail);
  return 0;
}

// A refusal after the printer job was opened: ClosePrint ends it and releases
// whatever the job holds.
std::uint32_t RefuseOpenJob(DriverText t) {
  gJobOpen.store(1, std::memory_order_release);
  API_ClosePrint();
  return Refuse(t);
}

}  // namespace

std::optional<DriverText> Kest_LastStartRefusal() {
  const int t = gLastRefusal.load(std::memory_order_acquire);
  if (t == kNoRefusal) return std::nullopt;
  return static_cast<DriverText>(t);
}

std::optional<DriverText> Kest_CheckBlockRules(const JobProp& job) {
  const TestPrintFlags t = CurrentTestPrint();
  const link::ConstParaSpan p(link::gPrinterPara);
  const std::uint32_t colors = job.Colors;
  if (!t.Printing) {
    const std::uint8_t r = Kest_GetLayoutNibble(p);
    const std::uint8_t h = Kest_GetHeadType(p, t);
    if (const auto refusal = ColourCountRule(r, h, colors)) return refusal;
    // A plane no head of the layout prints would be lost without a word.
    if (Kest_UnprintedPlanes(h, colors) != 0) return DriverText::kPlanesUnprinted;
  }
  JobProp trial = job;
  JobRecord record = Kest_RecordJobValues(trial);
  // Heads at different heights reach a raster row only on a whole number of
  // rows per nozzle pitch.
  if (Kest_HasGroupedRows(Kest_GetPrintMode(record, p, t), Kest_GetHeadType(p, t)) && job.YDPI % 180 != 0)
    return DriverText::kLayoutYdpiWhole;
  if (!Kest_SetPrintResoution(trial, record, p, t).PassValid) return DriverText::kPassCountInvalid;
  if (Kest_GetSoftLines(trial, p, t) == 0) return DriverText::kSoftLinesZero;
  return std::nullopt;
}

std::uint32_t API_StartPrint(const JobProp* arg) {
  if (arg == nullptr) {
    TraceOut("StartPrint: no job record\n");
    return 0;
  }
  gLastRefusal.store(kNoRefusal, std::memory_order_release);
  const JobProp given = *arg;
  LogPrintJobProperty(given);
  if (gJobOpen.load(std::memory_order_acquire) != 0) {
    // An open job keeps its values; only a job that InitPrinter found open is
    // ended here, so that two transmit threads never share one queue.
    if (gInitWithJobOpen == 0) return 1;
    API_ClosePrint();
  }
  // 1. The values of the job as given.
  gStartValues = StartValues{static_cast<std::uint16_t>(given.XDPI), given.YDPI, given.Pass, given.Width,
                             given.BytesPerLine};
  gLineStride = given.BytesPerLine;
  if (const auto t = CheckJobShape(given)) return Refuse(*t);
  // 3. 1-bit input: one byte per eight pixels.
  JobProp job = given;
  const auto ratio = static_cast<std::uint16_t>(given.BytesPerLine / (given.Width / 8));
  gOneBitInput = ratio == 1 ? 1 : 0;
  if (gOneBitInput != 0) {
    job.BytesPerLine *= 2;
    gLineStride *= 2;
    Kest_BuildWidenTable();
  }
  if (!LineFitsRing(gLineStride, given)) return Refuse(DriverText::kLineTooLong);
  // 4. The engine works at two bits per pixel with YDPI / 180 passes.
  job.Bits = 1;
  job.Pass = job.YDPI / 180;
  gJobRecord = Kest_RecordJobValues(job);
  gJobProp = job;
  // 5. Colour count for the head layout, and the pass and soft-line rules,
  // on the printer's block. A process that holds none yet (a RIP that loaded
  // the library) reads it when it opens the printer job and checks there.
  if (link::gPrinterPara[link::para_off::kDecoded] != 0) {
    if (const auto t = Kest_CheckBlockRules(gJobProp)) return Refuse(*t);
  }
  // 6. The printer job; commands 2 and 8 and every swath header carry this job's values.
  Kest_InstallJobCommandSource();
  link::SetSwathMetricsSource(&Kest_SwathMetrics);
  gJobMode = 0;
  DriverText refusal = DriverText::kConnectFail;
  switch (Kest_OpenPrinterJob(&refusal)) {
    case OpenResult::kOpened: break;
    case OpenResult::kConnectFail: return Refuse(DriverText::kConnectFail);
    case OpenResult::kRefused: return Refuse(refusal);
  }
  // 7-8. Geometry and buffers. A refusal here ends the printer job it opened.
  if (!Kest_PrepareJobMemory(given)) {
    Kest_ReleaseJobMemory();
    Kest_EndPrinterJob();
    gJobOpen.store(0, std::memory_order_release);
    return Refuse(DriverText::kMemoryFail);
  }
  // 9.
  link::Hr_SwathQueueInit();
  // 10.
  if (const auto t = ResolutionRefusal(given)) return RefuseOpenJob(*t);
  // 11.
  Kest_UpdateSpeed(gJobProp, gJobRecord, link::ParaSpan(link::gPrinterPara), gJobMode);
  // 13. The swath builder starts without a held swath.
  Kest_ResetSwathHold();
  // 12, 14, 15.
  if (const auto t = Kest_PrepareJobTables()) return RefuseOpenJob(*t);
  // 16.
  gJobFatal = 0;
  gJobOpen.store(1, std::memory_order_release);
  return 1;
}

}  // namespace palvor::engine
