// Line intake: staging, delay rings, row store and the leading rows. The pass
// loop itself lives in pass_loop.cpp. Numbered comments follow the steps of
// PrintALine.
#include "engine/line_intake.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/driver_jobparts.h"
#include "engine/intake_tables.h"
#include "engine/job_buffers.h"
#include "engine/pass_info.h"
#include "engine/pass_splitter.h"
#include "engine/row_groups.h"
#include "link/printer_para.h"
#include "platform/trace.h"

namespace palvor::engine {

std::uint32_t gLineInPtr = 0;
std::atomic<std::uint8_t> gColumnMarks{0};

namespace {

using platform::TraceOut;

constexpr std::uint32_t kMarkEvery = 30;
constexpr std::size_t kStoredPlaneCount = 10;  // O and B are never stored
constexpr std::uint8_t kNoLeadingRowsBit = 0x40;  // byte 0xE6 bit 6

// The staging row (Colors lines of gLineStride bytes), the marked copy of a
// line, the blank line of the leading rows; sized at job start.
std::vector<std::uint8_t> gStaging;
std::vector<std::uint8_t> gMarked;
std::vector<std::uint8_t> gBlankLine;

// The rows each source set of a plane is read at, and the row FIFO index the
// next stored row takes. In modes 6 and 7 of the grouped layouts a set whose
// row group reads only some rows is given (and delays) only those. The sets
// each plane is stored in are worked out once per job.
std::array<std::array<GroupReads, kPlaneCount>, kRingSets> gSetReads;
std::array<std::uint8_t, kPlaneCount> gPlaneSets{};
std::uint64_t gFifoIndex = 0;

void InitSetReads() {
  for (auto& set : gSetReads) set.fill(GroupReads{});
  const std::uint8_t mode = gPassInfo.PrintMode;
  const TestPrintFlags t = CurrentTestPrint();
  const std::uint8_t layout = Kest_GetHeadType(link::ConstParaSpan(link::gPrinterPara), t);
  const std::uint32_t colors = std::min<std::uint32_t>(gJobProp.Colors, kPlaneCount);
  for (std::uint32_t i = 0; i < kPlaneCount; ++i)
    gPlaneSets[i] = i < colors ? Kest_ReadSourceSets(mode, layout, i, colors) : 0;
  if (!Kest_HasGroupedRows(mode, layout)) return;
  // FIFO entry 0 of pass n is index n x LinesPerPass: the phases and shares
  // below hold when that is a whole number of nozzle pitches.
  const std::uint32_t nozzleDpi = gPassInfo.NozzleDpi ? gPassInfo.NozzleDpi : 180;
  const std::uint32_t stride = gPassInfo.YDPI / nozzleDpi;
  if (stride == 0 || gPassInfo.YDPI % nozzleDpi != 0 || gPassInfo.LinesPerPass % stride != 0) return;
  const auto lag = Kest_JobRowGroupLag();
  for (std::uint32_t group = 0; group < 3; ++group) {
    const std::uint32_t set = Kest_GroupSourceSet(layout, group);
    for (std::uint32_t i = 0; i < kPlaneCount; ++i)
      gSetReads[set][i] = Kest_GroupReads(mode, layout, i, gPassInfo.Colors, group, gPassInfo.Pass, stride, lag[i]);
  }
}

// Bytes between source-buffer rows: the splitters of modes 1 and 6 read a row
// as 2 x bytesperline bytes (an odd line is stored with a zero pad byte).
std::uint32_t SourceStride() {
  const std::uint8_t mode = gPassInfo.PrintMode;
  return (mode == 1 || mode == kModeHighXdpi) ? 2 * gPassInfo.bytesperline : gPassInfo.bytesperline;
}

bool HighRes() { return gPassInfo.PrintMode == kModeHighXdpi || gPassInfo.PrintMode == kModeHighYdpi; }

void ApplyMask(std::uint8_t* row, std::uint32_t n, const std::uint8_t* mask) {
  if (mask == nullptr) return;
  const std::uint8_t* m = mask + std::size_t{(gTotalLines == 0 ? 0 : gTotalLines - 1) % kWhiteMaskRows} * kWhiteMaskWidth;
  for (std::uint32_t x = 0, k = 0; x < n; ++x) {
    row[x] &= m[k];
    if (++k == kWhiteMaskWidth) k = 0;
  }
}

// The mask of plane i (0-based: Y M C K LC LM W V LK LLK) for the job.
const std::uint8_t* PlaneMask(std::size_t i, std::uint8_t layout, TestPrintFlags t) {
  const std::uint32_t one = static_cast<std::uint32_t>(i) + 1;  // planes are counted from 1 here
  const bool pattern4 = t.Printing && t.Pattern == 4;
  if (t.Printing && !pattern4) return nullptr;
  if (layout == 4 || pattern4) {
    if (one == 7 || one == 8) return gWhiteMasks.First;
    if (one == 9 || one == 10) return gWhiteMasks.Second;
  } else if (layout == 12) {
    if (one == 5 || one == 6) return gWhiteMasks.First;
    if (one == 7 || one == 8) return gWhiteMasks.Second;
  } else if (layout == 9 || layout == 10) {
    if (one == 7 || one == 8) return gWhiteMasks.First;
  }
  return nullptr;
}

// Feeds the leading blank rows of the job through PrintALine itself.
bool FeedLeadingRows() {
  const link::ConstParaSpan p(link::gPrinterPara);
  std::uint64_t n = std::uint64_t{gPassInfo.SoftLines} * gJobProp.YDPI / 180 * gJobProp.Colors +
                    std::uint64_t{gJobProp.Colors} * gTopMarginRows;
  if ((p[link::para_off::kRev0] & kNoLeadingRowsBit) != 0) n = 0;
  const auto size = static_cast<std::uint32_t>(gBlankLine.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    if (API_PrintALine(gBlankLine.data(), size) != size) return false;
  }
  return true;
}

}  // namespace

std::uint8_t Kest_WhiteMode(std::uint8_t byte43) {
  const std::uint8_t l = (byte43 >> 3) & 7;
  switch (l) {
    case 3: return 4;
    case 4: return 3;
    case 0: case 7: return 0;
    default: return l;
  }
}

void Kest_InstallLineIntake() { SetLineIntake(&Kest_LineIntake); }

bool Kest_InitLineIntake() {
  const std::uint32_t colors = std::min<std::uint32_t>(gJobProp.Colors, kPlaneCount);
  gStaging.assign(std::size_t{std::max<std::uint32_t>(colors, 1)} * gLineStride, 0);
  gMarked.assign(std::max<std::uint32_t>(gStartValues.PadLineBytes, 1), 0);
  gBlankLine.assign(std::max<std::uint32_t>(gStartValues.PadLineBytes, 1), 0);
  gLineInPtr = gLinesPerStrip > gPassInfo.LinesPerPass ? gLinesPerStrip - gPassInfo.LinesPerPass : 0;
  gFifoIndex = gLineInPtr;  // the FIFO starts with the strip's blank rows before it
  InitSetReads();
  gColorIndex = 0;
  // An intake a caller installed on purpose (a test's) stays.
  if (CurrentLineIntake() == nullptr) Kest_InstallLineIntake();
  return true;
}

int Kest_StoreRow(const RowLines& row, std::uint32_t stride, std::uint32_t colors) {
  const link::ConstParaSpan p(link::gPrinterPara);
  const TestPrintFlags t = CurrentTestPrint();
  const std::uint8_t layout = Kest_GetHeadType(p, t);
  const bool mirror = layout == 11 && !t.Printing;
  const std::uint32_t S = SourceStride();
  const std::uint32_t n = std::min(stride, S);
  const std::uint64_t at = std::uint64_t{gLineInPtr} * S;
  const std::size_t planes = std::min<std::size_t>(colors, kStoredPlaneCount);
  // 1-2.
  if (gJobBuffers.Allocated && at + S <= gJobBuffers.Plan.SourceBytes) {
    for (std::size_t i = 0; i < planes; ++i) {
      const std::uint8_t* mask = PlaneMask(i, layout, t);
      const std::uint8_t sets = gPlaneSets[i];
      for (std::size_t set = 0; set < kRingSets; ++set) {
        if ((sets >> set & 1) == 0 || !Kest_GroupReadsRow(gSetReads[set][i], gFifoIndex)) continue;
        std::uint8_t* dst = gJobBuffers.SrcImageBuf[set][i];
        const std::uint8_t* src = row.Plane[set][i];
        if (dst == nullptr) continue;
        dst += at;
        if (src == nullptr) {
          std::memset(dst, 0, S);
          continue;
        }
        if (mirror) {
          Kest_MirrorBytes(dst, src, n);
        } else {
          std::memcpy(dst, src, n);
        }
        if (S > n) std::memset(dst + n, 0, S - n);
        ApplyMask(dst, n, mask);
      }
    }
  }
  // 3.
  Kest_PushFifoRow(gRowFifo, gLineInPtr);
  ++gFifoIndex;
  ++gPassInfo.LinesInSwath;
  if (++gLineInPtr >= gLinesPerStrip) gLineInPtr = 0;
  return 1;
}

IntakeResult Kest_LineIntake(const std::uint8_t* line, std::uint32_t size) {
  // 2.
  if (gFirstLineState == 1 && !CurrentTestPrint().Printing) {
    gFirstLineState = 2;
    if (!FeedLeadingRows()) return IntakeResult::kSwathFailed;
  }
  const std::uint32_t colors = std::min<std::uint32_t>(gJobProp.Colors, kPlaneCount);
  if (colors == 0 || gStaging.size() < std::size_t{colors} * gLineStride) return IntakeResult::kTaken;
  // 4. Marks go to a copy; the caller's line is never written.
  const std::uint32_t in = gOneBitInput != 0 ? gLineStride / 2 : gLineStride;
  const std::uint32_t have = std::min(size, in);
  if (gColumnMarks.load(std::memory_order_acquire) != 0 && gMarked.size() >= have) {
    for (std::uint32_t i = 0; i < have; ++i) gMarked[i] = (i % kMarkEvery) == 0 ? 1 : 0;
    line = gMarked.data();
  }
  // 5. A short line is taken as far as it goes and the rest is blank.
  std::uint8_t* stage = gStaging.data() + std::size_t{gColorIndex % colors} * gLineStride;
  if (gOneBitInput != 0) {
    for (std::uint32_t i = 0; i < have; ++i) Kest_WidenByte(line[i], stage + 2 * i);
    std::memset(stage + 2 * have, 0, gLineStride - 2 * have);
  } else {
    std::memcpy(stage, line, have);
    std::memset(stage + have, 0, gLineStride - have);
  }
  // 6.
  if (++gColorIndex < colors) return IntakeResult::kTaken;
  gColorIndex = 0;
  // 7.
  const TestPrintFlags t = CurrentTestPrint();
  RowLines row;
  for (std::size_t i = 0; i < colors; ++i) {
    const std::uint8_t* staged = gStaging.data() + i * gLineStride;
    const std::uint8_t sets = gPlaneSets[i];
    for (std::size_t set = 0; set < kRingSets; ++set) {
      if ((sets >> set & 1) == 0) continue;
      DelayRing& ring = gJobBuffers.Rings[set][i];
      if (t.Printing || ring.Rows == nullptr || ring.Height == 0 || ring.RowBytes < gLineStride) {
        row.Plane[set][i] = set == 0 || HighRes() ? staged : nullptr;
        continue;
      }
      // The row leaves the ring as the row stored at FIFO index gFifoIndex
      // plus the ring's delay; a row its set is never read at is not copied.
      const std::uint32_t delay = (ring.In + ring.Height - ring.Out) % ring.Height;
      if (Kest_GroupReadsRow(gSetReads[set][i], gFifoIndex + delay))
        std::memcpy(ring.Rows + std::size_t{ring.In} * ring.RowBytes, staged, gLineStride);
      ring.In = (ring.In + 1) % ring.Height;
      row.Plane[set][i] = ring.Rows + std::size_t{ring.Out} * ring.RowBytes;
      ring.Out = (ring.Out + 1) % ring.Height;
    }
  }
  ++gTotalLines;
  // 9.
  Kest_StoreRow(row, gLineStride, colors);
  if (gPassInfo.LinesInSwath < gPassInfo.LinesPerPass) return IntakeResult::kTaken;
  return Kest_RunPass() ? IntakeResult::kTaken : IntakeResult::kSwathFailed;
}

}  // namespace palvor::engine
