// The written slots of a job: each formatter call of the layout's dispatch is
// asked for its slot list with every plane the job has present (a plane past
// the job's colours is absent, so its slots stay out), in the last layer
// round, where every variant may run.
#include "engine/job_slots.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/swath_build.h"
#include "link/printer_para.h"

namespace palvor::engine {
namespace {

constexpr std::uint8_t kTestPatternReverse = 19;

}  // namespace

void Kest_JobDirections(std::uint8_t dirCode, TestPrintFlags t, JobSlots& slots) {
  if (t.Printing) {
    const bool reverse = t.Pattern == kTestPatternReverse;
    slots.Forward = !reverse;
    slots.Reverse = reverse;
    return;
  }
  slots.Forward = dirCode == kDirCodeAlternate || dirCode == kDirCodeForward;
  slots.Reverse = dirCode != kDirCodeForward;
}

std::uint32_t Kest_WrittenSlotMask(std::uint8_t layout, const FmtInfo& fmt, const FormatEnv& env) {
  // A present plane: one non-empty row; the slot lists only look at presence.
  static const std::uint8_t kInk[1] = {0xFF};
  auto plane = [&](std::uint32_t colour) { return colour < fmt.Colors ? FmtPlane(kInk) : FmtPlane(); };
  const SixPlanes six = {plane(3), plane(2), plane(1), plane(0), plane(4), plane(5)};
  FmtInfo lastRound = fmt;
  lastRound.LayerRound = 1;
  const FormatCalls calls = Kest_LayoutFormatCalls(layout);
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < calls.Count; ++i) {
    const FormatCall& c = calls.Calls[i];
    const FmtJob job = Kest_FormatSlots(c.Variant, six, plane(c.A), plane(c.B), lastRound, env, c.Head);
    if (!job.Run) continue;
    for (std::uint32_t k = 0; k < job.Count; ++k)
      if (!job.Slots[k].Plane.empty() && job.Slots[k].Slot < kSlotCount) mask |= 1u << job.Slots[k].Slot;
  }
  return mask;
}

JobSlots Kest_GetJobSlots() {
  const link::ConstParaSpan p(link::gPrinterPara);
  const TestPrintFlags t = CurrentTestPrint();
  const FmtInfo fmt = Kest_InitFormatInfo(gJobProp, gJobRecord, p, t, 0);
  FormatEnv env;
  env.XDPI = gJobProp.XDPI;
  env.RawLayout = Kest_GetLayoutNibble(p);
  env.LayoutCode = Kest_GetHeadType(p, t);
  env.NozzleShare = static_cast<std::uint8_t>((p[link::para_off::kBaseDpiSel] >> 4) & 3);
  env.TestPrint = t.Printing;
  JobSlots slots;
  slots.Mask = Kest_WrittenSlotMask(env.LayoutCode, fmt, env);
  Kest_JobDirections(p[link::para_off::kPrintDir], t, slots);
  return slots;
}

void Kest_NarrowFormatOffsets(FmtInfo& f, std::uint32_t xdpi, ConstParaSpan p, std::uint8_t vsdIndex,
                              const JobSlots& slots) {
  if ((slots.Mask & kAllInkedSlots) == 0) return;
  using I32 = std::numeric_limits<std::int32_t>;
  using U32 = std::numeric_limits<std::uint32_t>;
  const OffsetRange fwd = Kest_GetFormatOffsetRange(xdpi, p, slots.Mask);
  const OffsetRange rev = Kest_GetReverseOffsetRange(xdpi, p, vsdIndex, slots.Mask);
  f.m_MinOffset = static_cast<std::int32_t>(std::clamp<std::int64_t>(fwd.Min, I32::min(), I32::max()));
  f.m_MaxOffset = static_cast<std::uint32_t>(std::clamp<std::int64_t>(fwd.Max, 0, U32::max()));
  f.m_MinOffsetRev = static_cast<std::int32_t>(std::clamp<std::int64_t>(rev.Min, I32::min(), I32::max()));
  f.m_MaxOffsetRev = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rev.Max, 0, U32::max()));
}

}  // namespace palvor::engine
