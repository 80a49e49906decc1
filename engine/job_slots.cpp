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

struct Call {
  FmtVariant Variant;
  std::uint32_t Head;
  std::uint32_t A, B;  // colours read as planes A and B (or colours 6 and 7)
};

// The pass loop's formatter calls by head layout, over all white modes.
std::array<Call, 4> Calls(std::uint8_t layout, std::uint32_t& count) {
  using V = FmtVariant;
  switch (layout) {
    case 0: case 5: count = 4; return {{{V::Normal, 0, 0, 0}, {V::Normal, 1, 0, 0}, {V::Normal, 2, 0, 0}, {V::Normal, 3, 0, 0}}};
    case 6: count = 2; return {{{V::OneHeadThree, 0, 0, 0}, {V::OneHeadThree, 1, 0, 0}}};
    case 8: count = 3; return {{{V::OneHeadThree, 0, 0, 0}, {V::OneHeadThree, 1, 0, 0}, {V::OneHeadThree, 2, 0, 0}}};
    case 9: count = 3; return {{{V::White, 0, 6, 7}, {V::OneHeadThree, 1, 0, 0}, {V::OneHeadThree, 2, 0, 0}}};
    case 10: count = 3; return {{{V::DualW, 0, 6, 7}, {V::DualW, 1, 6, 7}, {V::OneHeadThree, 2, 0, 0}}};
    case 11: count = 3; return {{{V::OneHeadThree, 1, 0, 0}, {V::Cwc, 0, 6, 7}, {V::OneHeadThree, 2, 0, 0}}};
    case 12: count = 3; return {{{V::Color, 1, 0, 0}, {V::White, 0, 4, 5}, {V::V, 3, 6, 7}}};
    case 4: count = 3; return {{{V::Color, 1, 0, 0}, {V::White, 0, 6, 7}, {V::V, 3, 8, 9}}};
    default: count = 0; return {};
  }
}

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
  std::uint32_t count = 0;
  const std::array<Call, 4> calls = Calls(layout, count);
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Call& c = calls[i];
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
