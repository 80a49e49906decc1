// The job's buffer plan, its mappings and the strip state on them.
//
// The plan is pure: every size follows from the job's resolution, width, head
// layout and calibration. Allocation checks the whole plan against available
// memory before mapping anything, maps in a fixed order, and on any failure
// gives back what it had mapped. The mappings live in one owner object; the
// pointers the hot loops read live in gJobBuffers and are cleared with it.
#include "engine/job_buffers.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/trace.h"
#include "engine/head_geometry.h"
#include "engine/row_groups.h"
#include "link/swath_queue.h"
#include "platform/mapped_buffer.h"

namespace palvor::engine {

// Filled by Kest_AllocJobBuffers with the plan and with pointers into gMappings; ClearPointers
// resets it to its defaults, so Allocated reads false again after any free or failed allocation.
JobBuffers gJobBuffers{};
RowFifo gRowFifo{};
std::uint8_t gPlaneOffsetFlag = 0;

namespace {

using platform::TraceOut;

using link::bytes_le::get16;
namespace off = link::para_off;
using platform::MappedBuffer;

// Used only to name a failed source mapping in the trace, e.g. "SrcImageBufLC" for plane 4; the
// order matches kPlaneColorCode.
constexpr const char* kPlaneName[kPlaneCount] = {"Y", "M", "C", "K", "LC", "LM", "W", "V", "LK", "LLK", "O", "B"};
constexpr std::uint32_t kStoredPlanes = 10;  // O and B are never stored and get no ring
constexpr std::uint32_t kGroupRows = 180;    // rows of one row group of a pass buffer

// Owner of every mapping whose pointers sit in gJobBuffers; Kest_FreeJobBuffers releases them all
// by assigning a default-constructed Mappings.
struct Mappings {
  MappedBuffer Global;
  std::array<std::array<MappedBuffer, kPlaneCount>, kRingSets> Source;
  std::array<MappedBuffer, kPlaneCount> Pass;
  MappedBuffer Swath;
  MappedBuffer Output;
};
Mappings gMappings;

// Always adds a whole 64 KiB step, even to an exact multiple: 0 and 100 give 65536, and 65536
// gives 131072.
std::uint64_t Round64K(std::uint64_t bytes) { return ((bytes >> 16) + 1) << 16; }

// The two print modes that use three source sets and three ring sets.
bool HighResMode(std::uint8_t mode) { return mode == kModeHighXdpi || mode == kModeHighYdpi; }

// Base heights of the four plane bands (planes 1-4, 5-6, 7-8, 9-10) and of
// the second and third ring sets, by layout; plane 7 and 8 may differ.
struct RingLayout {
  std::uint64_t Band[4];
  std::uint64_t Plane7, Plane8;
  std::uint64_t Set1, Set2;
};

// Example with YDPI 360, BaseDpi 180 and T2 0: a = 244 x 360 / 180 = 488, p = 128, q = 424 x 2 =
// 848, d2 = 424 x 2 = 848.
RingLayout LayoutHeights(const JobPlanInputs& in) {
  const std::uint64_t y = in.YDPI;
  const std::int64_t b = in.BaseDpi;
  const std::uint64_t a = static_cast<std::uint64_t>(b + 64) * y / 180;
  const std::uint64_t p = 64 * y / 180;
  const std::uint64_t q = static_cast<std::uint64_t>(2 * (b + 32)) * y / 180;
  // A negative T2 can push d2Rows below zero; d2 then becomes 0, and the plan still raises every
  // ring to at least one row.
  const std::int64_t d2Rows = 2 * b + 64 + in.T2;
  const std::uint64_t d2 = d2Rows > 0 ? static_cast<std::uint64_t>(d2Rows) * y / 180 : 0;
  // Planes 7 and 8 take the third band's height; BaseRingHeight reads the third band only through
  // Plane7 and Plane8.
  auto same78 = [](std::uint64_t b0, std::uint64_t b1, std::uint64_t b2, std::uint64_t b3, std::uint64_t s1,
                   std::uint64_t s2) { return RingLayout{{b0, b1, b2, b3}, b2, b2, s1, s2}; };
  // Test prints ignore the head type: a for planes 1-4, p for everything else.
  if (in.TestPrint) return same78(a, p, p, p, p, p);
  switch (in.HeadType) {
    // Head type 12: the order bit swaps bands 1 and 2, and the third band gets d2.
    case 12: return in.OrderOne ? same78(p, a, d2, p, p, p) : same78(a, p, d2, p, p, p);
    case 9:
      // Type 9 with order zero is the one layout in which planes 7 and 8 differ (p and q).
      return in.OrderOne ? RingLayout{{q, q, q, p}, q, q, a, p} : RingLayout{{p, p, p, p}, p, q, a, q};
    // Layouts 6, 8, 10 and 11 keep p for every set-0 band and give the further ring sets a and q.
    case 6: case 8: case 10: case 11: return same78(p, p, p, p, a, q);
    default: return in.OrderOne ? same78(p, p, a, d2, p, p) : same78(a, a, p, d2, p, p);
  }
}

// Sets 1 and 2 use one height for all their planes; in set 0 the 0-based plane index picks the
// band, so index 6 is plane 7 and indexes 8 and up take Band[3].
std::uint64_t BaseRingHeight(const RingLayout& l, std::size_t set, std::size_t plane) {
  if (set == 1) return l.Set1;
  if (set == 2) return l.Set2;
  if (plane < 4) return l.Band[0];
  if (plane < 6) return l.Band[1];
  if (plane == 6) return l.Plane7;
  if (plane == 7) return l.Plane8;
  return l.Band[3];
}

// Rows of a pass buffer that the splitters write or the head formatters read
// beyond the strip's own rows: three row groups in print modes 6 and 7; the
// four-head formatter of test prints reads from row 540 on, the three-head one
// of layouts 8 to 11 from row 360 on; each reads 180 rows.
std::uint32_t PassRowsTouched(const JobPlanInputs& in) {
  // Test prints touch rows 0 to 719 (the four-head read starts at row 540 and spans 180 rows);
  // high-resolution modes touch 540 rows.
  if (in.TestPrint) return 4 * kGroupRows;
  if (HighResMode(in.PrintMode)) return 3 * kGroupRows;
  switch (in.HeadType) {
    case 8: case 9: case 10: case 11: return 3 * kGroupRows;
    case 6: return 2 * kGroupRows;
    default: return kGroupRows;
  }
}

// Saturates at the 32-bit maximum instead of wrapping.
std::uint32_t ToU32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Modulo that never yields a negative result: v = -5, m = 8 gives -5 % 8 = -5, then 3; m must not
// be 0.
std::uint64_t TrueMod(std::int64_t v, std::uint64_t m) {
  const std::int64_t r = v % static_cast<std::int64_t>(m);
  return static_cast<std::uint64_t>(r < 0 ? r + static_cast<std::int64_t>(m) : r);
}

// Also empties the swath queue slots' Buffer, since those point into the swath mapping.
void ClearPointers() {
  gJobBuffers = JobBuffers{};
  gRowFifo = RowFifo{};
  gPlaneOffsetFlag = 0;
  for (auto& slot : link::gSwathQueue.Slots) slot.Buffer = nullptr;
}

// Traces what failed, releases everything mapped so far, and returns 0 so the caller can return
// its result directly.
int FailMapping(const char* what, int error) {
  TraceOut("%s->Fail: %d !!!\n", what, error);
  Kest_FreeJobBuffers();
  return 0;
}

}  // namespace

// rows x W x 2 >> 19 is rows x (W / 4) / 65536, so the result is the ring's bytes in 64 KiB steps
// plus one step: 128 rows at W 8192 hold 256 KiB and get 5 steps, 327680 bytes.
std::uint64_t Kest_RingBytes(std::uint64_t rows, std::uint64_t w) { return ((rows * w * 2 >> 19) + 1) << 16; }

JobPlanInputs Kest_JobPlanInputs(std::uint32_t xdpi, std::uint32_t ydpi, std::uint32_t paddedWidth, const JobProp& job,
                                 ConstParaSpan p, TestPrintFlags t, const JobRecord& r, std::uint32_t maxOffset,
                                 bool halfWidth, std::uint32_t outSize) {
  JobPlanInputs in;
  in.XDPI = xdpi;
  in.YDPI = ydpi;
  in.PaddedWidth = paddedWidth;
  in.Colors = job.Colors;
  in.HeadType = Kest_GetHeadType(p, t);
  in.OrderOne = Kest_IsColorWhiteOrder(p) != 0;
  in.TestPrint = t.Printing;
  in.BaseDpi = Kest_GetBaseDpi(p, t);
  // The 16-bit field is reinterpreted as signed, so values above 0x7FFF become negative.
  in.T2 = static_cast<std::int16_t>(get16(p.data(), off::kT2));
  in.MaxOffset = maxOffset;
  in.HalfWidth = halfWidth;
  in.PrintMode = Kest_GetPrintMode(r, p, t);
  in.OutSize = outSize;
  // Filled last, because the delays depend on the print mode worked out just before.
  in.Delay = Kest_JobPlaneDelays(job.Colors, ydpi, p, t, in.PrintMode);
  return in;
}

namespace {
// Whether ring `set` of plane i carries rows the job prints.
bool RingPrinted(std::size_t set, std::size_t i, std::uint32_t colors, std::uint8_t printMode) {
  // Set 0 is printed for the first min(colors, 10) planes; sets 1 and 2 only in the
  // high-resolution modes, for the first min(colors, 8).
  if (set == 0) return i < std::min<std::uint32_t>(colors, kStoredPlanes);
  return HighResMode(printMode) && i < std::min<std::uint32_t>(colors, kSetPlanes);
}
}  // namespace

PlaneDelays Kest_JobPlaneDelays(std::uint32_t colors, std::uint32_t ydpi, ConstParaSpan p, TestPrintFlags t,
                                std::uint8_t printMode) {
  PlaneDelays d{};
  std::int64_t deepest = 0;
  for (std::uint32_t g = 0; g < kRingSets; ++g)
    for (std::size_t i = 0; i < kStoredPlanes; ++i) {
      // All ten stored planes of every set get an offset, printed or not; only printed ones can
      // move the lift.
      d[g][i] = Kest_GetColorVOffset(kPlaneColorCode[i], ydpi, p, g, t);
      // deepest starts at 0, so only a negative offset among the printed rings pulls it down.
      if (RingPrinted(g, i, colors, printMode)) deepest = std::min(deepest, d[g][i]);
    }
  // Offsets -3, 0 and 5 give deepest -3 and delays 0, 3 and 8. Unprinted rings are raised by the
  // same amount and may stay negative, which the plan and Kest_InitStripData allow for.
  if (deepest < 0) {
    TraceOut("planes lead by up to %d rows: every delay raised by as many\n", static_cast<int>(-deepest));
    for (auto& set : d)
      for (std::size_t i = 0; i < kStoredPlanes; ++i) set[i] -= deepest;
  }
  return d;
}

std::int64_t Kest_DeepestDelay(const PlaneDelays& d, std::uint32_t colors, std::uint8_t printMode) {
  // Starts at 0, so the result is never negative and the cast into the plan keeps its value.
  std::int64_t deepest = 0;
  for (std::size_t g = 0; g < kRingSets; ++g)
    for (std::size_t i = 0; i < kStoredPlanes; ++i)
      if (RingPrinted(g, i, colors, printMode)) deepest = std::max(deepest, d[g][i]);
  return deepest;
}

JobBufferPlan Kest_PlanJobBuffers(const JobPlanInputs& in) {
  JobBufferPlan plan;
  plan.XDPI = in.XDPI;
  plan.YDPI = in.YDPI;
  plan.W = in.PaddedWidth;
  // Four 2-bit pixels per byte.
  plan.RowBytes = in.PaddedWidth / 4;
  // BaseDpi 180 at YDPI 360 gives 360 lines.
  plan.LinesPerStrip = ToU32(std::uint64_t{in.BaseDpi} * in.YDPI / 180);
  plan.Planes = std::min<std::uint32_t>(in.Colors, kPlaneCount);
  plan.SourceSets = HighResMode(in.PrintMode) ? 3 : 1;
  const std::uint64_t w = in.PaddedWidth;

  // Delay rings: the layout's height, and at least one row more than the plane
  // lags wherever the ring's rows are printed (the first set always, the two
  // further sets in print modes 6 and 7 only).
  const RingLayout layout = LayoutHeights(in);
  std::uint64_t ringTotal = 0;
  for (std::size_t set = 0; set < kRingSets; ++set) {
    // Set 0 covers up to ten planes and sets 1 and 2 up to eight; the rest keep height 0 and get
    // no ring when allocated.
    const std::uint32_t planes = std::min<std::uint32_t>(in.Colors, set == 0 ? kStoredPlanes : kSetPlanes);
    const bool printed = set == 0 || HighResMode(in.PrintMode);
    for (std::size_t i = 0; i < planes; ++i) {
      // A ring only holds rows back: a negative delay takes no extra rows.
      const std::int64_t delay = in.Delay[set][i];
      const std::uint64_t lag = static_cast<std::uint64_t>(delay < 0 ? 0 : delay);
      // Base 128 and delay 200 give 201 rows when printed; an unprinted ring stays at 128 and
      // later starts its in-pointer at 200 mod 128 = 72.
      const std::uint64_t height =
          std::max({BaseRingHeight(layout, set, i), printed ? lag + 1 : 0, std::uint64_t{1}});
      plan.RingHeight[set][i] = ToU32(height);
      plan.RingBytes[set][i] = Kest_RingBytes(height, w);
      ringTotal += plan.RingBytes[set][i];
    }
  }

  // One 32-bit entry per strip line.
  plan.FifoBytes = Round64K(std::uint64_t{plan.LinesPerStrip} * 4);
  // Subtracts the 4 x XDPI padding again, or gives 0 when the padding is the larger.
  const std::uint64_t width = in.PaddedWidth > 4ull * in.XDPI ? in.PaddedWidth - 4ull * in.XDPI : 0;
  // Pixel width in bytes rounded up to 32, plus MaxOffset in bytes, counted in 32-byte units: 8000
  // px and MaxOffset 400 give 2016 + 100, so 67 units and Round64K(1543680) = 1572864.
  const std::uint64_t cols = ((((width >> 2) + 31) & ~std::uint64_t{31}) + (in.MaxOffset >> 2) + 31) >> 5;
  plan.ColumnBytes = Round64K(cols * 23040);
  // Summed in the same order in which Kest_AllocJobBuffers carves the global block.
  plan.GlobalBytes = kSoftenTableBytes + ringTotal + plan.FifoBytes + plan.Planes * plan.ColumnBytes;

  plan.SourceBytes = Kest_RingBytes(plan.LinesPerStrip, w);
  plan.PassRows = std::max(plan.LinesPerStrip, PassRowsTouched(in));
  plan.PassBytes = Kest_RingBytes(plan.PassRows, w);

  const std::uint64_t shifted = (w >> (in.HalfWidth ? 1 : 0)) + in.MaxOffset;
  // Shifted width 10000: 3600000 >> 16 = 54, plus 1 is 55, << 18 is 14417920, divided by 3 is
  // 4805973.
  plan.X = (((shifted * 360 >> 16) + 1) << 18) / 3;
  plan.MaxFormatBufSize = 2 * plan.X;
  plan.SwathBytes = 12 * plan.X;
  plan.SwathSlotBytes = 4 * plan.X;
  plan.OutSize = in.OutSize;

  const std::uint32_t setPlanes = std::min<std::uint32_t>(plan.Planes, kSetPlanes);
  // One set per plane, plus SourceSets - 1 further sets for each of the first eight planes,
  // matching the allocation loop.
  const std::uint64_t sources = plan.SourceBytes * (plan.Planes + (plan.SourceSets - 1) * setPlanes);
  plan.TotalBytes = plan.GlobalBytes + sources + plan.Planes * plan.PassBytes + plan.SwathBytes + 4 * plan.OutSize;
  plan.DeepestDelay = static_cast<std::uint64_t>(Kest_DeepestDelay(in.Delay, in.Colors, in.PrintMode));
  return plan;
}

int Kest_AllocJobBuffers(const JobBufferPlan& plan) {
  // Freeing first keeps a second call from leaving the earlier mappings in place.
  Kest_FreeJobBuffers();
  const std::uint64_t available = platform::AvailableMemoryBytes();
  // Refused before anything is mapped.
  if (plan.TotalBytes > available) {
    TraceOut("job buffers need %lluk, available %lluk\n", static_cast<unsigned long long>(plan.TotalBytes >> 10),
                static_cast<unsigned long long>(available >> 10));
    return 0;
  }
  int error = 0;

  // The global block: soften table, delay rings, FIFO, column buffers.
  gMappings.Global = MappedBuffer::Map(plan.GlobalBytes, &error);
  if (!gMappings.Global) return FailMapping("GlobalBuf", error);
  std::uint8_t* cursor = gMappings.Global.data();
  gJobBuffers.SoftenTable = cursor;
  cursor += kSoftenTableBytes;
  for (std::size_t set = 0; set < kRingSets; ++set)
    for (std::size_t i = 0; i < kPlaneCount; ++i) {
      // Skips planes beyond Colors, set-0 planes 10 and 11, and sets 1 and 2 outside the
      // high-resolution modes.
      if (plan.RingHeight[set][i] == 0) continue;
      // In and Out start at 0 here; Kest_InitStripData sets them from the delays.
      gJobBuffers.Rings[set][i] = DelayRing{cursor, plan.RingHeight[set][i], plan.RowBytes, 0, 0};
      cursor += plan.RingBytes[set][i];
    }
  gRowFifo = RowFifo{reinterpret_cast<std::uint32_t*>(cursor), plan.LinesPerStrip, 0};
  cursor += plan.FifoBytes;
  for (std::size_t i = 0; i < plan.Planes; ++i) {
    gJobBuffers.ColumnBuf[i] = cursor;
    cursor += plan.ColumnBytes;
  }

  // Source buffers, plane by plane.
  for (std::size_t i = 0; i < plan.Planes; ++i)
    for (std::size_t set = 0; set < (i < kSetPlanes ? plan.SourceSets : 1); ++set) {
      gMappings.Source[set][i] = MappedBuffer::Map(plan.SourceBytes, &error);
      if (!gMappings.Source[set][i]) {
        const std::string name = std::string("SrcImageBuf") + kPlaneName[i];
        return FailMapping(name.c_str(), error);
      }
      gJobBuffers.SrcImageBuf[set][i] = gMappings.Source[set][i].data();
    }

  for (std::size_t i = 0; i < plan.Planes; ++i) {
    gMappings.Pass[i] = MappedBuffer::Map(plan.PassBytes, &error);
    if (!gMappings.Pass[i]) return FailMapping("OnePassOutBuf", error);
    gJobBuffers.PassBuf[i] = gMappings.Pass[i].data();
  }

  gMappings.Swath = MappedBuffer::Map(plan.SwathBytes, &error);
  if (!gMappings.Swath) return FailMapping("OnePassOutBuf", error);
  gJobBuffers.SwathBuf = gMappings.Swath.data();
  // Slot k starts at k x 4X inside the 12X swath buffer.
  for (std::size_t k = 0; k < link::kSwathSlots; ++k)
    link::gSwathQueue.Slots[k].Buffer = gJobBuffers.SwathBuf + k * plan.SwathSlotBytes;

  gMappings.Output = MappedBuffer::Map(4 * plan.OutSize, &error);
  if (!gMappings.Output) return FailMapping("OnePassOutBuf", error);
  // One mapping split into four equal OutSize buffers.
  for (std::size_t k = 0; k < 4; ++k) gJobBuffers.OutBuf[k] = gMappings.Output.data() + k * plan.OutSize;

  // Set only once every mapping has succeeded, so a failed allocation leaves Allocated false.
  gJobBuffers.Plan = plan;
  gJobBuffers.Allocated = true;
  // Counts only the first source set of each plane.
  const std::uint64_t src = plan.SourceBytes * plan.Planes;
  TraceOut("MAX_SWATHBUF_SIZE:%d", static_cast<int>(6 * plan.X));
  TraceOut("XDPI:%d YDPI:%d  width:%d Locate pSrc:%dk pass:%dk swath:%dk  total:%dk(%dM) ",
              static_cast<int>(plan.XDPI), static_cast<int>(plan.YDPI), static_cast<int>(plan.W),
              static_cast<int>(src >> 10), static_cast<int>((plan.PassBytes * plan.Planes) >> 10),
              static_cast<int>(plan.SwathBytes >> 10), static_cast<int>(plan.TotalBytes >> 10),
              static_cast<int>(plan.TotalBytes >> 20));
  return 1;
}

int Kest_FreeJobBuffers() {
  // The mappings go first, then the pointers into them; this is also the cleanup for every failed
  // mapping.
  gMappings = Mappings{};
  ClearPointers();
  return 1;
}

std::uint8_t Kest_ReadSourceSets(std::uint8_t printMode, std::uint8_t layout, std::uint32_t plane,
                                 std::uint32_t colors) {
  // Outside the high-resolution modes, only set 0 (bit 0).
  if (!HighResMode(printMode)) return 1;
  const std::uint8_t sets = Kest_PlaneSourceSets(printMode, layout, plane, colors);
  // Planes from index 8 on have only the first set, so only bit 0 survives.
  return plane < kSetPlanes ? sets : static_cast<std::uint8_t>(sets & 1);
}

bool Kest_InitStripData(const JobProp& job, ConstParaSpan p, TestPrintFlags t, std::uint32_t bytesPerLine,
                        std::uint8_t printMode) {
  if (!gJobBuffers.Allocated) return false;
  const JobBufferPlan& plan = gJobBuffers.Plan;
  // Clamped to RowBytes so a clear never runs past the bytes the plan sized.
  const std::uint64_t line = std::min<std::uint64_t>(bytesPerLine, plan.RowBytes);
  const std::uint32_t planes = std::min<std::uint32_t>(job.Colors, plan.Planes);
  const std::size_t sets = HighResMode(printMode) ? plan.SourceSets : 1;
  // The delays are recomputed here from the same function the plan used, not read from the plan.
  const PlaneDelays delays = Kest_JobPlaneDelays(job.Colors, job.YDPI, p, t, printMode);
  const std::uint8_t layout = Kest_GetHeadType(p, t);

  for (std::size_t i = 0; i < planes; ++i) {
    const std::uint8_t read = Kest_ReadSourceSets(printMode, layout, static_cast<std::uint32_t>(i), job.Colors);
    for (std::size_t set = 0; set < sets; ++set)
      if (std::uint8_t* src = gJobBuffers.SrcImageBuf[set][i]; src && (read >> set & 1))
        std::fill_n(src, std::min<std::uint64_t>(std::uint64_t{plan.LinesPerStrip} * line, plan.SourceBytes), 0);
  }

  for (std::uint32_t g = 0; g < kRingSets; ++g)
    for (std::size_t i = 0; i < kPlaneCount; ++i) {
      DelayRing& ring = gJobBuffers.Rings[g][i];
      // Rings the plan gave no height were never carved and are skipped.
      if (!ring.Rows || ring.Height == 0) continue;
      std::fill_n(ring.Rows, std::uint64_t{ring.Height} * line, 0);
      // The plan made every printed ring taller than its delay; a ring the
      // job does not print through takes its delay modulo its height.
      const std::int64_t delay = i < kStoredPlanes ? delays[g][i] : 0;
      // A printed ring is taller than its delay, so In equals the delay and the reader trails the
      // writer by that many rows; delay 200 in a 128-row ring starts In at 72.
      ring.In = static_cast<std::uint32_t>(TrueMod(delay, ring.Height));
      ring.Out = 0;
    }

  gPlaneOffsetFlag = 0;
  const auto& set0 = gJobBuffers.Rings[0];
  // Raised when any present stored plane's set-0 in-pointer differs from plane 0's, that is, when
  // not all planes share one delay.
  for (std::size_t i = 1; i < planes && i < kStoredPlanes; ++i)
    if (set0[i].Rows && set0[0].Rows && set0[i].In != set0[0].In) gPlaneOffsetFlag = 1;
  // Reads all ten set-0 rings, whatever the number of present planes.
  TraceOut(
      "Kest_InitStripData Colors:%d vertbufsize:%d vertalign:%d Y:%d M:%d C:%d K:%d LC:%d LM:%d, W:%d, V:%d, LK:%d, "
      "LLK%d\n",
      static_cast<int>(job.Colors), static_cast<int>(set0[0].Height), gPlaneOffsetFlag, static_cast<int>(set0[0].In),
      static_cast<int>(set0[1].In), static_cast<int>(set0[2].In), static_cast<int>(set0[3].In),
      static_cast<int>(set0[4].In), static_cast<int>(set0[5].In), static_cast<int>(set0[6].In),
      static_cast<int>(set0[7].In), static_cast<int>(set0[8].In), static_cast<int>(set0[9].In));
  return true;
}

}  // namespace palvor::engine
