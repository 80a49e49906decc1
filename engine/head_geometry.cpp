// Slot offsets, slice count, byte offset tables, vertical colour offsets and
// the column/position conversions. Calibration values come from the parameter
// block by offset; every sum is formed in signed 64-bit so that no calibration
// byte can wrap an offset.
#include "engine/head_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/trace.h"

namespace palvor::engine {

std::uint32_t gMaxoffset = 0;
std::uint32_t gPrintSliceNum = 0;
std::uint32_t MaxSwathSize = 0;
// Each points into gOffsetStorage once a table build has run. They are null before that and after
// ResetHeadGeometry.
std::array<const std::uint32_t*, 16> gByteOffsetFwd{};
std::array<const std::uint32_t*, 16> gByteOffsetRev{};
bool gOffsetTableSwitch = false;

namespace {

using platform::TraceOut;

using link::bytes_le::get16;
namespace off = link::para_off;

constexpr std::size_t kHeadWord1 = off::kHeadOffset1;  // 206
constexpr std::size_t kHeadWord2 = off::kHeadOffset2;  // 208
// Each constant starts eight bytes indexed by row (slot % 8). They are read only for slots 8-15.
constexpr std::size_t kRowByteLow0 = 234;   // 300/360 dpi, direction 0, signed
constexpr std::size_t kRowByteLow1 = 242;   // 300/360 dpi, direction 1, unsigned
constexpr std::size_t kRowByteHigh0 = 250;  // other dpi, direction 0, signed
constexpr std::size_t kRowByteHigh1 = 258;  // other dpi, direction 1, unsigned

bool IsLowPair(std::uint32_t xdpi) { return xdpi == 300 || xdpi == 360; }
bool Is225Pair(std::uint32_t xdpi) { return xdpi == 225 || xdpi == 270; }

// Stagger of rows 0-6 as sums of the class bytes a and b, with row 7 and above at 0. Example: a =
// 10, b = 4 gives 46, 42, 32, 28, 18, 14, 4, 0 for rows 0-7.
std::int64_t RowStagger(std::uint32_t row, std::int64_t a, std::int64_t b) {
  switch (row) {
    case 0: return 3 * a + 4 * b;
    case 1: return 3 * (a + b);
    case 2: return 3 * b + 2 * a;
    case 3: return 2 * (a + b);
    case 4: return a + 2 * b;
    case 5: return a + b;
    case 6: return b;
    default: return 0;
  }
}

// Subtracted from every direction-1 offset. Only at 300 dpi does it depend on whether the slot is
// 16 or above.
std::int64_t DirOneCorrection(std::uint32_t xdpi, bool secondForm) {
  if (xdpi == 300) return secondForm ? 27 : 7;
  if (xdpi == 360) return 47;
  if (xdpi == 600 || xdpi == 720) return -6;
  return 20;
}

// D of the conversions: 540 for 450/540, 720 for 600/720, else 360.
std::uint64_t ConversionDpi(std::uint32_t xdpi) {
  if (xdpi == 450 || xdpi == 540) return 540;
  if (xdpi == 600 || xdpi == 720) return 720;
  return 360;
}

// n x f of the conversions, f = 1.5, 3, 4 or 2.
std::uint64_t TimesColumnFactor(std::uint32_t xdpi, std::uint64_t n) {
  if (Is225Pair(xdpi)) return n * 3 / 2;
  if (xdpi == 450 || xdpi == 540) return n * 3;
  if (xdpi == 600 || xdpi == 720) return n * 4;
  return n * 2;
}

std::uint32_t ClampU32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// Covers an inclusive slot range in direction 0, which ignores the context, so an empty one is
// enough. The calls here pass 0-21 and 0-15.
std::int64_t MaxOffsetOver(std::uint32_t firstSlot, std::uint32_t lastSlot, std::uint32_t xdpi, ConstParaSpan p) {
  std::int64_t best = std::numeric_limits<std::int64_t>::min();
  for (std::uint32_t s = firstSlot; s <= lastSlot; ++s) best = std::max(best, Kest_GetSlotOffset(s, xdpi, 0, p, {}));
  return best;
}

// Backs both tables: 32 rows of MAX_SLICE_NUMBER entries, a forward and a reverse row for each of
// slots 0-15, about 14.9 MB. It is allocated on the first build and kept; ResetHeadGeometry does
// not free it.
std::unique_ptr<std::uint32_t[]> gOffsetStorage;

}  // namespace

// Each XDPI pair shares a class, and any other XDPI gets class 3, like 600/720. The class picks a
// six-byte group of the resolution table.
XdpiClass Kest_GetXdpiClass(std::uint32_t xdpi) {
  switch (xdpi) {
    case 225: case 270: return {1012, 0};
    case 300: case 360: return {1350, 1};
    case 450: case 540: return {2025, 2};
    case 600: case 720: return {2700, 3};
    case 900: case 1080: return {4050, 4};
    case 1200: case 1440: return {5400, 5};
    case 1800: case 2160: return {8100, 6};
    case 2400: case 2880: return {10800, 7};
    default: return {2700, 3};
  }
}

// Example: slot 3 at 720 dpi with a = 10, b = 4 and head word 100 gives class 3 and h = 200.
// Direction 0 is stagger 28 + 200 - 14 + 2700 = 2914. Direction 1 with slice count 4000 and w = 5
// is 4000 - 2914 + 5 + 6 = 1097.
std::int64_t Kest_GetSlotOffset(std::uint32_t slot, std::uint32_t xdpi, std::uint32_t dir, ConstParaSpan p,
                                const SlotContext& ctx) {
  if (slot >= kSlotCount) return 0;
  const XdpiClass cls = Kest_GetXdpiClass(xdpi);
  const std::size_t g = off::kResTable + 6u * cls.Class;
  const std::int64_t a = p[g + 2];
  const std::int64_t b = p[g + 0];
  const std::uint32_t row = slot % 8;
  const bool second = slot >= 16;
  const bool low = IsLowPair(xdpi);

  // Slots 16-31 read the second head word. At 300/360 dpi the word is signed; at any other dpi it
  // is unsigned and doubled.
  const std::uint16_t word = get16(p.data(), second ? kHeadWord2 : kHeadWord1);
  const std::int64_t h = low ? static_cast<std::int64_t>(static_cast<std::int16_t>(word)) : 2 * std::int64_t{word};

  std::int64_t o = RowStagger(row, a, b);
  // The head word applies only to slots 0-7 and 16-22. Slots 8-15 take row bytes instead, and
  // slots 23-31 get neither.
  if (second ? slot <= 22 : slot < 8) o += h;
  if (row <= 5) o -= a + b;
  const bool rowBytes = !second && slot >= 8;
  if (dir != 1) {
    if (rowBytes) o -= static_cast<std::int8_t>(p[(low ? kRowByteLow0 : kRowByteHigh0) + row]);
    return o + cls.BaseOffset;
  }
  o += cls.BaseOffset;
  std::int64_t w = p[g + 4];
  // The width byte comes from the same six-byte group: index 4 by default, or 5, 3 or 1 for
  // dot-size indices 2, 3 and 4.
  if (ctx.VsdIndex == 2) w = p[g + 5];
  else if (ctx.VsdIndex == 3) w = p[g + 3];
  else if (ctx.VsdIndex == 4) w = p[g + 1];
  // The reverse offset is counted back from the slice count and moves one for one with
  // ctx.PrintSliceNum. An offset taken with a count of 0 is therefore relative to the count.
  std::int64_t result = (static_cast<std::int64_t>(ctx.PrintSliceNum) - o) + w - DirOneCorrection(xdpi, second);
  if (rowBytes) result += p[(low ? kRowByteLow1 : kRowByteHigh1) + row];
  return result;
}

// Reverse offsets read gPrintSliceNum, so it must be set before they are taken this way.
std::int64_t Kest_GetSlotOffset(std::uint32_t slot, std::uint32_t xdpi, std::uint32_t dir) {
  const SlotContext ctx{Kest_GetVsdIndex(gJobRecord, gJobProp), gPrintSliceNum};
  return Kest_GetSlotOffset(slot, xdpi, dir, ConstParaSpan(link::gPrinterPara), ctx);
}

std::uint32_t Kest_CalcMaxOffset(std::uint32_t xdpi, ConstParaSpan p) {
  const std::int64_t m = MaxOffsetOver(0, 21, xdpi, p);
  if (m <= 0) return 0;
  // Rounds up to a multiple of 4, so 2914 becomes 2916. A largest offset of 0 or below gives 0.
  return ClampU32((static_cast<std::uint64_t>(m) + 3) & ~std::uint64_t{3});
}

SliceSize Kest_CalcSliceSize(std::uint32_t xdpi, std::uint32_t width, ConstParaSpan p) {
  const std::int64_t v = MaxOffsetOver(0, 15, xdpi, p) + width + 127;
  SliceSize r;
  // Example: largest offset 2914 and width 1000 give 4041, rounded down to 4032. 4160 is below the
  // cap, so MaxSwathSize is 4160 x 360 = 1,497,600.
  r.PrintSliceNum = v <= 0 ? 0 : ClampU32(static_cast<std::uint64_t>(v)) & ~std::uint32_t{31};
  r.BelowCap = std::uint64_t{r.PrintSliceNum} + 128 < MAX_SLICE_NUMBER;
  r.MaxSwathSize = r.BelowCap ? (r.PrintSliceNum + 128) * kColumnBytes : kMaxSwathSizeCap;
  return r;
}

bool Kest_FormatterColumnsFit(std::uint32_t xdpi, std::uint32_t lineStride, std::uint32_t outSize, ConstParaSpan p,
                              const SlotContext& ctx) {
  if (lineStride == 0) return true;
  const std::int64_t columns = outSize / kColumnBytes;
  // With lineStride 0 no column is written, hence the early true. Otherwise span is the distance
  // from each slot's first written column to its last.
  const std::int64_t span = 4 * std::int64_t{lineStride} - 1;
  for (std::uint32_t s = 0; s < 30; ++s) {
    if (s % 8 >= 6) continue;
    const std::int64_t o0 = Kest_GetSlotOffset(s, xdpi, 0, p, ctx);
    const std::int64_t o1 = Kest_GetSlotOffset(s, xdpi, 1, p, ctx);
    // Forward columns run o0..o0 + span and reverse columns o1 - span..o1. Both must lie in
    // 0..columns - 1, with columns = outSize / 360 truncated.
    if (o0 < 0 || o0 + span >= columns) return false;
    if (o1 - span < 0 || o1 >= columns) return false;
  }
  return true;
}

namespace {

// The bound keeps the shift inside the 32-bit mask.
bool Written(const JobSlots& slots, std::uint32_t s) { return s < kSlotCount && ((slots.Mask >> s) & 1u) != 0; }

SliceSize CappedSlices(std::uint64_t slices) {
  SliceSize r;
  r.PrintSliceNum = ClampU32(slices);
  // BelowCap is judged on the unclamped 64-bit count, so a huge count cannot wrap under the cap.
  r.BelowCap = slices + 128 < MAX_SLICE_NUMBER;
  r.MaxSwathSize = r.BelowCap ? (r.PrintSliceNum + 128) * kColumnBytes : kMaxSwathSizeCap;
  return r;
}

}  // namespace

std::uint32_t Kest_CalcMaxOffset(std::uint32_t xdpi, ConstParaSpan p, const JobSlots& slots) {
  if (slots.Mask == 0) return Kest_CalcMaxOffset(xdpi, p);
  std::int64_t m = std::numeric_limits<std::int64_t>::min();
  for (std::uint32_t s = 0; s < kSlotCount; ++s)
    if (Written(slots, s)) m = std::max(m, Kest_GetSlotOffset(s, xdpi, 0, p, {}));
  if (m <= 0) return 0;
  return ClampU32((static_cast<std::uint64_t>(m) + 3) & ~std::uint64_t{3});
}

SliceSize Kest_CalcSliceSize(std::uint32_t xdpi, std::uint32_t width, std::uint32_t lineStride, ConstParaSpan p,
                             const JobSlots& slots, std::uint8_t vsdIndex) {
  // An empty mask is sized by slots 0-15. Forward and Reverse are kept, so the need terms still
  // follow them.
  const std::uint32_t mask = slots.Mask != 0 ? slots.Mask : kColourSlotsMask;
  const JobSlots used{mask, slots.Forward, slots.Reverse};
  std::int64_t fwdMax = std::numeric_limits<std::int64_t>::min();
  std::int64_t need = 0;  // slices the written columns need
  const std::int64_t span = 4 * std::int64_t{lineStride};
  for (std::uint32_t s = 0; s < kSlotCount; ++s) {
    if (!Written(used, s)) continue;
    const std::int64_t o0 = Kest_GetSlotOffset(s, xdpi, 0, p, {});
    fwdMax = std::max(fwdMax, o0);
    // Forward: the last column o0 + span - 1 below slices + 128.
    if (used.Forward) need = std::max(need, o0 + span - 128);
    // Reverse: columns slices + rev0 down to slices + rev0 - span + 1, none below 0.
    if (used.Reverse) need = std::max(need, span - 1 - Kest_GetSlotOffset(s, xdpi, 1, p, SlotContext{vsdIndex, 0}));
  }
  const std::int64_t v = fwdMax + width + 127;
  std::uint64_t slices = v <= 0 ? 0 : static_cast<std::uint64_t>(v) & ~std::uint64_t{31};
  // need is rounded up to 32 and wins only above the width-based count. Example: o0 = 2914,
  // lineStride 1000, forward: 2914 + 4000 - 128 = 6786, giving 6816, which is above 4032.
  if (need > 0) slices = std::max(slices, (static_cast<std::uint64_t>(need) + 31) & ~std::uint64_t{31});
  return CappedSlices(slices);
}

bool Kest_FormatterColumnsFit(std::uint32_t xdpi, std::uint32_t lineStride, std::uint32_t outSize, ConstParaSpan p,
                              const SlotContext& ctx, const JobSlots& slots) {
  if (lineStride == 0) return true;
  const std::int64_t columns = outSize / kColumnBytes;
  const std::int64_t span = 4 * std::int64_t{lineStride} - 1;
  // Unlike the unmasked form, this also checks slots 30-31 and rows 6-7 when they are masked. A
  // job printing neither direction always fits.
  for (std::uint32_t s = 0; s < kSlotCount; ++s) {
    if (!Written(slots, s)) continue;
    if (slots.Forward) {
      const std::int64_t o0 = Kest_GetSlotOffset(s, xdpi, 0, p, ctx);
      if (o0 < 0 || o0 + span >= columns) return false;
    }
    if (slots.Reverse) {
      const std::int64_t o1 = Kest_GetSlotOffset(s, xdpi, 1, p, ctx);
      if (o1 - span < 0 || o1 >= columns) return false;
    }
  }
  return true;
}

OffsetRange Kest_GetFormatOffsetRange(std::uint32_t xdpi, ConstParaSpan p) {
  return Kest_GetFormatOffsetRange(xdpi, p, kAllInkedSlots);
}

OffsetRange Kest_GetFormatOffsetRange(std::uint32_t xdpi, ConstParaSpan p, std::uint32_t mask) {
  // The loop skips rows 6 and 7, so a mask with only those bits falls back to all inked slots. At
  // least one slot is then visited, so Min and Max are always set.
  if ((mask & kAllInkedSlots) == 0) mask = kAllInkedSlots;
  OffsetRange r{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (std::uint32_t s = 0; s < 30; ++s) {
    if (s % 8 >= 6 || ((mask >> s) & 1u) == 0) continue;
    const std::int64_t o = Kest_GetSlotOffset(s, xdpi, 0, p, {});
    r.Min = std::min(r.Min, o);
    r.Max = std::max(r.Max, o);
  }
  return r;
}

OffsetRange Kest_GetReverseOffsetRange(std::uint32_t xdpi, ConstParaSpan p, std::uint8_t vsdIndex) {
  return Kest_GetReverseOffsetRange(xdpi, p, vsdIndex, kAllInkedSlots);
}

OffsetRange Kest_GetReverseOffsetRange(std::uint32_t xdpi, ConstParaSpan p, std::uint8_t vsdIndex,
                                       std::uint32_t mask) {
  if ((mask & kAllInkedSlots) == 0) mask = kAllInkedSlots;
  OffsetRange r{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  const SlotContext ctx{vsdIndex, 0};
  for (std::uint32_t s = 0; s < 30; ++s) {
    if (s % 8 >= 6 || ((mask >> s) & 1u) == 0) continue;
    // A slice count of 0 makes each offset relative to the count, and negating it yields the
    // forward position.
    const std::int64_t o = -Kest_GetSlotOffset(s, xdpi, 1, p, ctx);
    r.Min = std::min(r.Min, o);
    r.Max = std::max(r.Max, o);
  }
  return r;
}

void Kest_BuildByteOffsetTable(const JobProp& job, ConstParaSpan p, const SlotContext& ctx) {
  if (!gOffsetTableSwitch) return;
  if (!gOffsetStorage) gOffsetStorage = std::make_unique<std::uint32_t[]>(std::size_t{32} * MAX_SLICE_NUMBER);
  for (std::uint32_t s = 0; s < 16; ++s) {
    // Slot s uses rows 2s (forward) and 2s + 1 (reverse). Example: o0 = 2914 gives 1,049,040,
    // 1,049,400 and so on. Reverse entries fall by 360 and wrap once i passes o1.
    std::uint32_t* fwd = gOffsetStorage.get() + std::size_t{2 * s} * MAX_SLICE_NUMBER;
    std::uint32_t* rev = fwd + MAX_SLICE_NUMBER;
    // Unsigned arithmetic: the entries are taken modulo 2^32.
    const auto o0 = static_cast<std::uint32_t>(Kest_GetSlotOffset(s, job.XDPI, 0, p, ctx));
    const auto o1 = static_cast<std::uint32_t>(Kest_GetSlotOffset(s, job.XDPI, 1, p, ctx));
    for (std::uint32_t i = 0; i < MAX_SLICE_NUMBER; ++i) {
      fwd[i] = (o0 + i) * kColumnBytes;
      rev[i] = (o1 - i) * kColumnBytes;
    }
    gByteOffsetFwd[s] = fwd;
    gByteOffsetRev[s] = rev;
  }
  // Later calls do nothing until the switch is set again. ctx must carry the job's slice count,
  // because the reverse entries use direction-1 offsets.
  gOffsetTableSwitch = false;
}

std::int64_t Kest_GetColorVOffset(std::uint32_t code, std::uint32_t ydpi, ConstParaSpan p, std::uint32_t group,
                                  TestPrintFlags t) {
  if (t.Printing && t.Pattern != 4) return 0;
  // f and half are both truncated: 720 dpi gives f = 4 and half = 2.
  const std::int64_t f = ydpi / 180;
  const std::int64_t half = f / 2;
  const std::int64_t base = Kest_GetBaseDpi(p, t);
  const std::int64_t t1 = static_cast<std::int16_t>(get16(p.data(), off::kT1));
  const std::int64_t t2 = static_cast<std::int16_t>(get16(p.data(), off::kT2));
  const std::span<const std::uint8_t, 3> map(p.data() + off::kChannelMap, 3);
  // Only codes 0-5 have a map entry, and any other code counts as even row 0.
  const std::uint8_t row = code <= 5 ? Kest_BuildRowMap(map)[code] : 0;
  const bool odd = (row & 1) != 0;
  const bool order1 = Kest_IsColorWhiteOrder(p) != 0;

  std::int64_t m = 0;
  bool addHalf = false;
  // Layout 12 and the default choose by colour code, layouts 6, 8, 10 and 11 by group, and layout
  // 9 by group and order. An unmatched code or group gives 0.
  switch (Kest_GetHeadType(p, t)) {
    case 12:
      if (!order1) {
        if (code <= 3) { m = base + t1; addHalf = odd; }
        else if (code == 6 || code == 7) m = 2 * base + t2;
      } else {
        if (code <= 3) addHalf = !odd;
        else if (code == 4 || code == 5) m = base + t1;
      }
      break;
    case 6: case 8:
      if (group == 0) addHalf = odd;
      else if (group == 1) { m = base + t1; addHalf = odd; }
      else if (group == 2) m = 2 * base + t2;
      break;
    case 9:
      if (!order1) {
        if (group == 1) { m = base + t1; addHalf = odd; }
        else if (group == 2) { m = 2 * base + t2; addHalf = odd; }
      } else {
        if (group == 0) m = 2 * base + t2;
        else if (group == 1) { m = base + t2 - t1; addHalf = !odd; }
        else if (group == 2) addHalf = !odd;
      }
      break;
    case 10:
      if (group == 1) m = base + t1;
      else if (group == 2) { m = 2 * base + t2; addHalf = odd; }
      break;
    case 11:
      if (group == 0) addHalf = odd;
      else if (group == 1) m = base + t1;
      else if (group == 2) { m = 2 * base + t2; addHalf = odd; }
      break;
    default:  // 4, the layouts that behave as 4, and test pattern 4
      if (!order1) {
        if (code <= 5) { m = base + t1; addHalf = odd; }
        else if (code == 8 || code == 9) m = 2 * base + t2;
      } else {
        if (code <= 5) addHalf = !odd;
        else if (code == 6 || code == 7) m = base + t1;
      }
      break;
  }
  // Example: ydpi 720, default layout, first order, code 1 on an odd row, base 100, t1 = -10: m =
  // 90, giving 360 + 2 = 362.
  return f * m + (addHalf ? half : 0);
}

std::int64_t Kest_GetDataOffset(std::uint32_t xdpi, std::uint32_t n, std::uint32_t total, std::uint32_t dir) {
  const auto nf = static_cast<std::int64_t>(TimesColumnFactor(xdpi, n));
  return dir == 1 ? static_cast<std::int64_t>(total) - nf : nf;
}

std::uint32_t Kest_GetSwathStart(std::uint32_t xdpi, std::uint32_t first, std::uint32_t last, std::uint32_t limit,
                                 std::uint32_t dir) {
  const std::uint64_t d = ConversionDpi(xdpi);
  const bool p225 = Is225Pair(xdpi);
  std::uint64_t s = 0;
  if (dir != 1) {
    // The forward start rounds the first column down to a position and steps back one, never below
    // 0. At 225/270 the column is divided by 540, then doubled. Example: 720 dpi, first 1000 gives
    // 250, 249, then even 248.
    s = p225 ? (std::uint64_t{first} * 180 / 540) * 2 : std::uint64_t{first} * 180 / d;
    if (s > 0) s -= 1;
  } else {
    // The reverse start rounds the last column up and steps one further only while below limit.
    // Example: 720 dpi, last 1003, limit 1000 gives 251, then 252.
    s = p225 ? ((std::uint64_t{last} + 2) * 180 / 540) * 2 : (std::uint64_t{last} + d / 180 - 1) * 180 / d;
    if (s < limit) s += 1;
  }
  s &= ~std::uint64_t{1};
  TraceOut("Pstart:%d XDPI:%d dir:%d startpos:%d endpos:%d\n", static_cast<int>(s), static_cast<int>(xdpi),
              static_cast<int>(dir), static_cast<int>(first), static_cast<int>(last));
  return ClampU32(s);
}

std::uint32_t Kest_GetSwathEnd(std::uint32_t xdpi, std::uint32_t first, std::uint32_t last, std::uint32_t limit,
                               std::uint32_t dir) {
  const std::uint64_t d = ConversionDpi(xdpi);
  const bool p225 = Is225Pair(xdpi);
  std::uint64_t e = 0;
  if (dir != 1) {
    // At 225/270 the doubled value is rounded to a multiple of 16 by adding 7 and clearing four
    // bits, so 668 becomes 672.
    e = p225 ? ((((std::uint64_t{last} + 2) * 180 / 540) * 2 + 7) & ~std::uint64_t{15})
             : (std::uint64_t{last} + d / 180 - 1) * 180 / d;
    if (e < limit) e += 1;
  } else {
    e = p225 ? (((std::uint64_t{first} * 180 / 540) * 2 + 7) & ~std::uint64_t{15}) : std::uint64_t{first} * 180 / d;
    // The reverse end lies 32 positions before the first column's position, floored at 0. Example:
    // 720 dpi, first 1000 gives 218.
    e = e < 32 ? 0 : e - 32;
  }
  // Rounds up to even, where the start rounds down.
  e = (e + 1) & ~std::uint64_t{1};
  TraceOut("\nPend:%d XDPI:%d dir:%d startpos:%d endpos:%d\n", static_cast<int>(e), static_cast<int>(xdpi),
              static_cast<int>(dir), static_cast<int>(first), static_cast<int>(last));
  return ClampU32(e);
}

std::uint32_t Kest_GetSwathLength(std::uint32_t xdpi, std::uint32_t a, std::uint32_t b) {
  // Equal positions give 0 rather than one position. Example: 225 dpi, a = 10, b = 13 gives n = 4,
  // which is 6 columns.
  const std::uint64_t n = a == b ? 0 : (a > b ? a - b : b - a) + std::uint64_t{1};
  return ClampU32(TimesColumnFactor(xdpi, n));
}

void Kest_CalcOrigin(std::uint32_t* out, double mm, std::uint32_t xdpi) {
  if (!out) return;
  // top is the pair's upper XDPI, and the lower XDPI scales by it too. 25.4 mm is 150 positions at
  // 600 dpi and 180 at 720.
  std::uint32_t top = 360;
  switch (xdpi) {
    case 225: case 270: top = 270; break;
    case 300: case 360: top = 360; break;
    case 450: case 540: top = 540; break;
    case 600: case 720: top = 720; break;
    case 900: case 1080: top = 1080; break;
    case 1200: case 1440: top = 1440; break;
    case 1800: case 2160: top = 2160; break;
    case 2400: case 2880: top = 2880; break;
    default: break;
  }
  const double cols = std::round(mm / 25.4 * xdpi);
  // Zero, negative and NaN counts all give 0, and the negated test is what catches NaN.
  if (!(cols > 0)) {
    *out = 0;
    return;
  }
  const double pos = std::floor(cols * 180 / top);
  *out = pos >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(pos);
}

std::uint32_t Kest_CalcSwathArea(std::uint32_t n, std::uint32_t softLines, std::uint32_t width, std::uint32_t xdpi) {
  if (xdpi == 0) return 0;
  // Example: 360 soft lines, n 10, width 7200 at 720 dpi: 200 x 0.064516 = 12.9, truncated to 12.
  const double area = double(softLines) * n * width / (double(xdpi) * 180) * 254 * 254 / 1000000;
  return area >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(area);
}

std::uint32_t Kest_CalcSwathLength(std::uint32_t n, std::uint32_t softLines) {
  // Example: 360 soft lines, n 10 gives 20 x 0.254 = 5.08, truncated to 5.
  const double length = double(softLines) * n / 180 * 254 / 1000;
  return length >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
}

void ResetHeadGeometry() {
  gMaxoffset = 0;
  gPrintSliceNum = 0;
  MaxSwathSize = 0;
  gOffsetTableSwitch = false;
  gByteOffsetFwd.fill(nullptr);
  gByteOffsetRev.fill(nullptr);
}

}  // namespace palvor::engine
