// Filling gPassInfo and gFmtInfo at job start. Both are pure functions of the
// job, the recorded values and the parameter block, except that the pass
// record's start also prefills the row FIFO and builds the soften table and
// half tables in the job's buffers.
#include "engine/pass_info.h"

#include <algorithm>
#include <limits>

#include "platform/trace.h"
#include "engine/head_geometry.h"
#include "engine/intake_tables.h"
#include "engine/job_buffers.h"
#include "engine/job_rules.h"
#include "engine/soft_dots.h"

namespace palvor::engine {

PassInfo gPassInfo{};
FmtInfo gFmtInfo{};
std::uint32_t gPassSeq = 0;
std::uint32_t gLinesPerStrip = 0;

namespace {

using platform::TraceOut;
namespace off = link::para_off;

// The six-entry row map is built from the three bytes at the kChannelMap offset of the parameter
// block.
std::array<std::uint8_t, 6> RowMap(ConstParaSpan p) {
  return Kest_BuildRowMap(std::span<const std::uint8_t, 3>(p.data() + off::kChannelMap, 3));
}
}  // namespace

// Pass 1 always gives 1; otherwise the pass count is divided by the whole number of 180-dpi steps
// in YDPI and halved in mode 1, e.g. pass 8 at 720 dpi gives 8 / 4 = 2, or 1 in mode 1; below 180
// dpi the pass count is kept as it is.
std::uint8_t Kest_CalcTruePass(std::uint32_t pass, std::uint32_t ydpi, std::uint8_t mode) {
  if (pass == 1) return 1;
  const std::uint32_t f = ydpi / 180;
  std::uint8_t t = static_cast<std::uint8_t>(f == 0 ? pass : pass / f);
  if (mode == 1) t = static_cast<std::uint8_t>(t >> 1);
  return t;
}

bool Kest_InitPassInfo(PassInfo& info, const JobProp& job, const JobRecord& r, ConstParaSpan p, TestPrintFlags t) {
  const std::uint8_t mode = Kest_GetPrintMode(r, p, t);
  // The record is reset first, so every field not set below (FeedLines, DirMode, Dir, EmptyPass,
  // SubPass and the padding) starts the job at zero.
  info = PassInfo{};
  info.Pass = static_cast<std::uint8_t>(job.Pass);
  info.TruePass = Kest_CalcTruePass(job.Pass, job.YDPI, mode);
  info.Colors = static_cast<std::uint8_t>(job.Colors);
  info.PassReady = 1;
  // Modes 1 and high-X halve the line, rounding up, e.g. 1001 bytes give 501; the intake reads
  // source rows of twice this in those modes.
  info.bytesperline = (mode == 1 || mode == kModeHighXdpi) ? (job.BytesPerLine + 1) / 2 : job.BytesPerLine;
  info.BaseDpi = Kest_GetBaseDpi(p, t);
  info.XDPI = job.XDPI;
  info.YDPI = job.YDPI;
  info.NozzleDpi = 180;
  info.SoftLines = Kest_GetSoftLines(job, p, t);
  info.SoftenLevel = p[off::kOutputMode] & 3;
  info.PrintMode = mode;
  info.SoftFlag = 1;
  info.LinesPerPass = Kest_GetLinesPerPass(info.SoftLines, job.YDPI);
  info.LinesInSwath = 0;

  gPassSeq = 0;
  // A strip is BaseDpi rows at 180 dpi scaled to YDPI, computed in 64 bits and clamped to 32 bits,
  // e.g. BaseDpi 360 at 720 dpi gives 1440 rows.
  const std::uint64_t strip = std::uint64_t{info.BaseDpi} * job.YDPI / 180;
  gLinesPerStrip = static_cast<std::uint32_t>(std::min<std::uint64_t>(strip, std::numeric_limits<std::uint32_t>::max()));
  TraceOut("\nLinesPerPass:%d gLinesPerStrip:%d\n", static_cast<int>(info.LinesPerPass),
              static_cast<int>(gLinesPerStrip));

  gRowFifo.Count = 0;
  // The FIFO is emptied before this check, so a false return leaves it empty with gPassInfo filled
  // but no soften or half tables built.
  if (!gJobBuffers.Allocated || !gRowFifo.Rows || gRowFifo.Capacity < gLinesPerStrip) return false;
  // The FIFO starts with all but one pass of a strip, in order, e.g. 1440 - 360 = 1080 entries 0
  // to 1079; the intake's first row goes to the row after them.
  const std::uint32_t prefill = gLinesPerStrip > info.LinesPerPass ? gLinesPerStrip - info.LinesPerPass : 0;
  for (std::uint32_t i = 0; i < prefill; ++i) gRowFifo.Rows[i] = i;
  gRowFifo.Count = prefill;

  if (!BuildSoftenTable360(std::span<std::uint8_t>(gJobBuffers.SoftenTable, kSoftenTableBytes), info)) return false;
  Kest_BuildHalfTables();
  return true;
}

FmtInfo Kest_InitFormatInfo(const JobProp& job, const JobRecord& r, ConstParaSpan p, TestPrintFlags t,
                            std::uint32_t outSize) {
  const std::uint8_t mode = Kest_GetPrintMode(r, p, t);
  FmtInfo f;
  // Mode 5 also halves the stride here but not bytesperline, and blank-row marks are only attached
  // to slots when the two agree.
  f.LineStride = (mode == 1 || mode == 5 || mode == kModeHighXdpi) ? (job.BytesPerLine + 1) / 2 : job.BytesPerLine;
  f.Colors = static_cast<std::uint8_t>(job.Colors);
  f.BitsPerPixel = job.Bits >= 1 ? 2 : 1;
  f.RowMapA = RowMap(p);
  f.RowMapB = f.RowMapA;
  f.BaseDpi = Kest_GetBaseDpi(p, t);
  f.ChannelMap = kChannelMap;
  f.SwathDir = 0;
  f.OutSize = outSize;
  f.LayerRound = 0;
  const std::uint8_t layers = p[off::kLayers];
  // Low nibble of the layers byte is white layers minus one, high nibble varnish layers minus one,
  // e.g. 0x21 gives 2 white and 3 varnish; a test print runs one of each.
  f.WhiteLayers = t.Printing ? 1u : (layers & 0x0Fu) + 1;
  f.VarnishLayers = t.Printing ? 1u : (layers >> 4) + 1u;
  for (std::size_t i = 0; i < 6; ++i) {
    // Bit i of each row-type byte picks type 10 for row i, otherwise 6 for the A rows and 7 for
    // the B rows.
    f.RowTypeA[i] = ((p[off::kRowTypeA] >> i) & 1) ? 10 : 6;
    f.RowTypeB[i] = ((p[off::kRowTypeB] >> i) & 1) ? 10 : 7;
  }
  f.m_lampUV = 255;
  // The true extremes of the offsets; an offset beyond the fields' range is
  // held at the nearest representable value.
  const OffsetRange range = Kest_GetFormatOffsetRange(job.XDPI, p);
  f.m_MinOffset = static_cast<std::int32_t>(std::clamp<std::int64_t>(range.Min, std::numeric_limits<std::int32_t>::min(),
                                                                     std::numeric_limits<std::int32_t>::max()));
  f.m_MaxOffset = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(range.Max, 0, std::numeric_limits<std::uint32_t>::max()));
  const OffsetRange rev = Kest_GetReverseOffsetRange(job.XDPI, p, Kest_GetVsdIndex(r, job));
  f.m_MinOffsetRev = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      rev.Min, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  f.m_MaxOffsetRev = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(rev.Max, 0, std::numeric_limits<std::uint32_t>::max()));
  return f;
}

// Everything goes back to zero, including the strip length, so the next job must run
// Kest_InitPassInfo again.
void ResetPassInfo() {
  gPassInfo = PassInfo{};
  gFmtInfo = FmtInfo{};
  gPassSeq = 0;
  gLinesPerStrip = 0;
}

}  // namespace palvor::engine
