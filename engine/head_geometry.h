// Head geometry: where every nozzle-row slot of the carriage prints, in slice
// units (columns of the job's XDPI), for both print directions; the job-wide
// slice count and output size derived from it; the byte offset tables; the
// vertical lag of every colour plane; and the conversions between columns and
// the printer's 1/180-inch positions.
//
// Everything here is a pure function of its arguments (the parameter block in
// the printer's byte layout, the job's resolution, the values recorded at job
// start). Offsets are signed 64-bit: calibration bytes can push a slot left of
// the carriage reference, and a caller that sizes or indexes a buffer with an
// offset must see that, not a wrapped 32-bit value.
#pragma once
#include <array>
#include <cstdint>

#include "engine/job_rules.h"

namespace palvor::engine {

// Columns of one head output buffer at most; a job must stay below it.
inline constexpr std::uint32_t MAX_SLICE_NUMBER = 116640;
inline constexpr std::uint32_t kColumnBytes = 360;  // bytes of one output column
inline constexpr std::uint32_t kMaxSwathSizeCap = MAX_SLICE_NUMBER * kColumnBytes;  // 41,990,400
inline constexpr std::uint32_t kSlotCount = 32;

// Job-wide values, set at job start.
extern std::uint32_t gMaxoffset;      // largest direction-0 offset of slots 0-21, multiple of 4
extern std::uint32_t gPrintSliceNum;  // columns of a swath, multiple of 32
extern std::uint32_t MaxSwathSize;    // bytes of each head output buffer

// Resolution class of an XDPI: base offset B and class k (0..7).
struct XdpiClass {
  std::uint32_t BaseOffset = 2700;
  std::uint8_t Class = 3;
};
XdpiClass Kest_GetXdpiClass(std::uint32_t xdpi);

// The inputs of a slot offset besides slot, XDPI and direction: the
// dot-size index (Kest_GetVsdIndex) and the job's slice count, both used only
// by direction 1.
struct SlotContext {
  std::uint8_t VsdIndex = 0;
  std::uint32_t PrintSliceNum = 0;
};

// Offset of slot 0..31 in slice units; 0 for a slot outside 0..31. Direction 1
// is reverse; any other value is forward.
std::int64_t Kest_GetSlotOffset(std::uint32_t slot, std::uint32_t xdpi, std::uint32_t dir, ConstParaSpan p,
                                const SlotContext& ctx);
// The same with the process-wide values: gPrinterPara, the dot-size index of
// gJobRecord/gJobProp and gPrintSliceNum.
std::int64_t Kest_GetSlotOffset(std::uint32_t slot, std::uint32_t xdpi, std::uint32_t dir);

// Largest direction-0 offset over slots 0-21, rounded up to a multiple of 4 (0
// when every offset is negative).
std::uint32_t Kest_CalcMaxOffset(std::uint32_t xdpi, ConstParaSpan p);

// The slice count and the output buffer size of a job.
struct SliceSize {
  std::uint32_t PrintSliceNum = 0;
  std::uint32_t MaxSwathSize = 0;
  bool BelowCap = false;  // PrintSliceNum + 128 < MAX_SLICE_NUMBER; a job that is not is refused
};
// (largest direction-0 offset of slots 0-15 + width + 127) rounded down to 32;
// MaxSwathSize (PrintSliceNum + 128) x 360 below the cap, else the cap.
SliceSize Kest_CalcSliceSize(std::uint32_t xdpi, std::uint32_t width, ConstParaSpan p);

// True when every column the head formatter can write (slots 0-5, 8-13,
// 16-21, 24-29, both directions, 4 x lineStride columns from each slot's
// offset) lies inside an output buffer of outSize bytes.
bool Kest_FormatterColumnsFit(std::uint32_t xdpi, std::uint32_t lineStride, std::uint32_t outSize, ConstParaSpan p,
                              const SlotContext& ctx);

// The slots a job's head formatters write and the directions its swaths run
// (Kest_GetJobSlots in job_slots.h works them out for a job).
struct JobSlots {
  std::uint32_t Mask = 0;  // bit s: slot s carries data
  bool Forward = false;
  bool Reverse = false;
};
inline constexpr std::uint32_t kColourSlotsMask = 0xFFFFu;  // slots 0-15
// Job-sized forms of the three above. The largest offset is that of the
// written slots (slots 0-21 when none is written); the swath and column
// buffers are sized by it. The slice count is the written slots' largest
// forward offset + width + 127, rounded down to 32, and raised (to a
// multiple of 32) as far as 4 x lineStride columns of every written slot
// need in the directions the job prints; a job that writes no slot is sized
// by slots 0-15. The fit is checked over the written slots and directions
// only, so a head the job does not print never refuses it.
std::uint32_t Kest_CalcMaxOffset(std::uint32_t xdpi, ConstParaSpan p, const JobSlots& slots);
SliceSize Kest_CalcSliceSize(std::uint32_t xdpi, std::uint32_t width, std::uint32_t lineStride, ConstParaSpan p,
                             const JobSlots& slots, std::uint8_t vsdIndex);
bool Kest_FormatterColumnsFit(std::uint32_t xdpi, std::uint32_t lineStride, std::uint32_t outSize, ConstParaSpan p,
                              const SlotContext& ctx, const JobSlots& slots);

// Smallest and largest direction-0 offset over slots 0-29 without rows 6 and 7.
struct OffsetRange {
  std::int64_t Min = 0;
  std::int64_t Max = 0;
};
OffsetRange Kest_GetFormatOffsetRange(std::uint32_t xdpi, ConstParaSpan p);
// The same for reverse swaths, as forward positions: slot s's pixel x lands on
// reverse column (slice count - position(s) - x), position(s) being the slice
// count less its direction-1 offset (the slice count cancels out). Reverse
// offsets carry the bidirectional correction and their own row bytes, so
// their extremes differ from the forward ones.
OffsetRange Kest_GetReverseOffsetRange(std::uint32_t xdpi, ConstParaSpan p, std::uint8_t vsdIndex);
// Both over the slots of mask only (bit s: slot s); a mask without an inked
// slot counts every one.
inline constexpr std::uint32_t kAllInkedSlots = 0x3F3F3F3Fu;  // rows 0-5 of the four slot groups
OffsetRange Kest_GetFormatOffsetRange(std::uint32_t xdpi, ConstParaSpan p, std::uint32_t mask);
OffsetRange Kest_GetReverseOffsetRange(std::uint32_t xdpi, ConstParaSpan p, std::uint8_t vsdIndex,
                                       std::uint32_t mask);

// ---- Byte offset tables ----
// For slot 0..15: forward entry i = (direction-0 offset + i) x 360 and reverse
// entry i = (direction-1 offset - i) x 360, modulo 2^32, i < MAX_SLICE_NUMBER.
extern std::array<const std::uint32_t*, 16> gByteOffsetFwd;
extern std::array<const std::uint32_t*, 16> gByteOffsetRev;
extern bool gOffsetTableSwitch;  // set at job start; the next build clears it
// Builds the tables for the job's XDPI when the switch is set, then clears it.
void Kest_BuildByteOffsetTable(const JobProp& job, ConstParaSpan p, const SlotContext& ctx);

// ---- Vertical offsets ----
// Colour codes: K 0, C 1, M 2, Y 3, LC 4, LM 5, W 6, V 7, LK 8, LLK 9.
// Raster rows by which the plane of colour `code` in row group 0..2 lags the
// first head. Negative when the calibration words make it so.
std::int64_t Kest_GetColorVOffset(std::uint32_t code, std::uint32_t ydpi, ConstParaSpan p, std::uint32_t group,
                                  TestPrintFlags t);

// ---- Column and position conversions (XDPI up to 720) ----
// Source column of position n: n x f forward, total - n x f reverse (f = 1.5 at
// 225/270, 3 at 450/540, 4 at 600/720, else 2). Negative when n x f > total.
std::int64_t Kest_GetDataOffset(std::uint32_t xdpi, std::uint32_t n, std::uint32_t total, std::uint32_t dir);
std::uint32_t Kest_GetSwathStart(std::uint32_t xdpi, std::uint32_t first, std::uint32_t last, std::uint32_t limit,
                                 std::uint32_t dir);
std::uint32_t Kest_GetSwathEnd(std::uint32_t xdpi, std::uint32_t first, std::uint32_t last, std::uint32_t limit,
                               std::uint32_t dir);
// Columns of the positions a..b: (|b - a| + 1) x f, 0 when a == b.
std::uint32_t Kest_GetSwathLength(std::uint32_t xdpi, std::uint32_t a, std::uint32_t b);
// The media origin in 1/180 inch for `mm` millimetres.
void Kest_CalcOrigin(std::uint32_t* out, double mm, std::uint32_t xdpi);

// The swath metrics the swath header carries for swath n: area and length,
// floating point, truncated. xdpi is the XDPI as given to StartPrint; 0 for
// xdpi 0.
std::uint32_t Kest_CalcSwathArea(std::uint32_t n, std::uint32_t softLines, std::uint32_t width, std::uint32_t xdpi);
std::uint32_t Kest_CalcSwathLength(std::uint32_t n, std::uint32_t softLines);

// Clears the job-wide values and the tables' switch (tests).
void ResetHeadGeometry();

}  // namespace palvor::engine
