// The job's buffers and tables in the order of the job start: the largest slot
// offset, the slice count and the buffer plan (checked against available
// memory before anything is mapped), then the format and pass records, the
// strip data, the byte offset tables, the intake tables and the white masks.
// The slice count is worked out with the plan, because the plan sizes the
// output buffers by it; it takes effect at step 12 as before. Both follow
// the slots the job's formatters write (job_slots.h), not every slot of the
// carriage.
#include "engine/driver_jobparts.h"

#include <limits>

#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/intake_tables.h"
#include "engine/job_buffers.h"
#include "engine/job_slots.h"
#include "engine/line_intake.h"
#include "engine/pass_info.h"
#include "link/printer_para.h"

namespace palvor::engine {

SwathHold gSwathHold{};
WhiteMaskChoice gWhiteMasks{};
std::uint32_t gMediaOrigin = 0;
std::uint32_t gTopMarginRows = 0;

namespace {
SliceSize gJobSlice{};
JobSlots gJobSlots{};
}  // namespace

bool Kest_PrepareJobMemory(const JobProp& given) {
  const link::ConstParaSpan p(link::gPrinterPara);
  const TestPrintFlags t = CurrentTestPrint();
  // 7 and 12: sized from the slots the job's formatters write, in the
  // directions its swaths run.
  gJobSlots = Kest_GetJobSlots();
  const FmtInfo fmt = Kest_InitFormatInfo(gJobProp, gJobRecord, p, t, 0);
  gMaxoffset = Kest_CalcMaxOffset(gJobProp.XDPI, p, gJobSlots);
  gJobSlice = Kest_CalcSliceSize(gJobProp.XDPI, gJobProp.Width, fmt.LineStride, p, gJobSlots,
                                 Kest_GetVsdIndex(gJobRecord, gJobProp));
  // 8. The padded width of the job as given.
  const std::uint64_t padded = std::uint64_t{given.Width} + 4ull * given.XDPI;
  if (padded > std::numeric_limits<std::uint32_t>::max()) return false;
  const JobPlanInputs in =
      Kest_JobPlanInputs(given.XDPI, given.YDPI, static_cast<std::uint32_t>(padded), gJobProp, p, t, gJobRecord,
                         gMaxoffset, gHalfWidth != 0, gJobSlice.MaxSwathSize);
  return Kest_AllocJobBuffers(Kest_PlanJobBuffers(in)) == 1;
}

std::optional<DriverText> Kest_PrepareJobTables() {
  const link::ConstParaSpan p(link::gPrinterPara);
  const TestPrintFlags t = CurrentTestPrint();
  // 12.
  gPrintSliceNum = gJobSlice.PrintSliceNum;
  MaxSwathSize = gJobSlice.MaxSwathSize;
  if (!gJobSlice.BelowCap) return DriverText::kSwathTooWide;
  // 14.
  gFmtInfo = Kest_InitFormatInfo(gJobProp, gJobRecord, p, t, MaxSwathSize);
  Kest_NarrowFormatOffsets(gFmtInfo, gJobProp.XDPI, p, Kest_GetVsdIndex(gJobRecord, gJobProp), gJobSlots);
  const SlotContext ctx{Kest_GetVsdIndex(gJobRecord, gJobProp), gPrintSliceNum};
  if (!Kest_FormatterColumnsFit(gJobProp.XDPI, gFmtInfo.LineStride, MaxSwathSize, p, ctx, gJobSlots))
    return DriverText::kSwathTooWide;
  if (!Kest_InitPassInfo(gPassInfo, gJobProp, gJobRecord, p, t)) return DriverText::kMemoryFail;
  if (!Kest_InitStripData(gJobProp, p, t, gJobProp.BytesPerLine, gPassInfo.PrintMode))
    return DriverText::kMemoryFail;
  gOffsetTableSwitch = true;
  Kest_BuildByteOffsetTable(gJobProp, p, ctx);
  // 15.
  gWhiteMasks = Kest_ChooseWhiteMasks(p, t);
  Kest_BuildMirrorTable();
  // 16.
  Kest_CalcOrigin(&gMediaOrigin, 0.0, gJobProp.XDPI);
  gTopMarginRows = 0;
  // The line intake starts behind the FIFO's prefilled rows.
  if (!Kest_InitLineIntake()) return DriverText::kMemoryFail;
  return std::nullopt;
}

void Kest_ReleaseJobMemory() { Kest_FreeJobBuffers(); }

std::uint32_t Kest_JobFlushRows() {
  if (!gJobBuffers.Allocated) return 0;
  const std::uint64_t rows =
      gJobBuffers.Plan.DeepestDelay + std::uint64_t{gLinesPerStrip} + gPassInfo.LinesPerPass;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, std::numeric_limits<std::uint32_t>::max()));
}

PassRows Kest_CurrentPassRows() {
  return PassRows{gPassInfo.LinesPerPass, gPassInfo.LinesInSwath, gPassInfo.Pass};
}

void Kest_CountStoredRow() {
  if (++gPassInfo.LinesInSwath >= gPassInfo.LinesPerPass) gPassInfo.LinesInSwath = 0;
}

void Kest_ResetSwathHold() { gSwathHold = SwathHold{}; }

}  // namespace palvor::engine
