// The job's buffers: the plan (a pure function of the job), the mappings that
// hold it for the job's life, and the strip state on top of them (delay rings
// with their in- and out-pointers, the row FIFO, the plane-offset flag).
//
// The plan is checked against available memory before anything is mapped.
// One global block holds, in order, the soften table (its first MiB), the
// delay rings of the three ring sets, the row FIFO and the column buffers;
// separate mappings hold each plane's source buffers, the pass buffers, the
// swath buffer (the three queue slots' Buffer) and the four head output
// buffers O0-O3. Every mapping is zero-filled and owned here; freeing is safe
// at any time and leaves every pointer empty.
#pragma once
#include <array>
#include <cstdint>

#include "engine/job_rules.h"

namespace palvor::engine {

// Planes in their fixed order Y, M, C, K, LC, LM, W, V, LK, LLK, O, B.
inline constexpr std::size_t kPlaneCount = 12;
inline constexpr std::size_t kRingSets = 3;
inline constexpr std::size_t kSetPlanes = 8;  // ring sets 1 and 2 and source sets 1 and 2: planes 1-8
// The colour code of each plane (O and B have none and are never stored).
inline constexpr std::array<std::uint8_t, kPlaneCount> kPlaneColorCode = {3, 2, 1, 0, 4, 5, 6, 7, 8, 9, 10, 11};
inline constexpr std::uint64_t kSoftenTableBytes = 1u << 20;

using PlaneDelays = std::array<std::array<std::int64_t, kPlaneCount>, kRingSets>;

// Everything the plan depends on.
struct JobPlanInputs {
  std::uint32_t XDPI = 0;         // as given
  std::uint32_t YDPI = 0;         // as given
  std::uint32_t PaddedWidth = 0;  // W = Width + 4 x XDPI
  std::uint32_t Colors = 0;
  std::uint8_t HeadType = 4;      // Kest_GetHeadType
  bool OrderOne = false;          // byte 0x49 bits 0-1 = 1
  bool TestPrint = false;
  std::uint16_t BaseDpi = 180;
  std::int16_t T2 = 0;
  std::uint32_t MaxOffset = 0;    // gMaxoffset
  bool HalfWidth = false;         // gHalfWidth
  std::uint8_t PrintMode = 0;
  std::uint32_t OutSize = 0;      // MaxSwathSize
  // Rows by which each plane of each set lags (Kest_JobPlaneDelays).
  PlaneDelays Delay{};
};

// Rows by which each plane of each ring set is held back. A ring can only
// hold rows back, so the planes' vertical offsets (Kest_GetColorVOffset) are
// all raised by the deepest negative one among the rings the job prints
// through (set 0 for its first ten planes; sets 1 and 2 for its first eight
// in print modes 6 and 7): every plane keeps its offset to the others and
// none is negative. The job then lands that many rows further down the media.
PlaneDelays Kest_JobPlaneDelays(std::uint32_t colors, std::uint32_t ydpi, ConstParaSpan p, TestPrintFlags t,
                                std::uint8_t printMode);
// The deepest delay among those rings (0 when none is positive).
std::int64_t Kest_DeepestDelay(const PlaneDelays& d, std::uint32_t colors, std::uint8_t printMode);

JobPlanInputs Kest_JobPlanInputs(std::uint32_t xdpi, std::uint32_t ydpi, std::uint32_t paddedWidth, const JobProp& job,
                                 ConstParaSpan p, TestPrintFlags t, const JobRecord& r, std::uint32_t maxOffset,
                                 bool halfWidth, std::uint32_t outSize);

struct JobBufferPlan {
  std::uint32_t XDPI = 0;
  std::uint32_t YDPI = 0;
  std::uint32_t W = 0;              // padded width in pixels
  std::uint32_t RowBytes = 0;       // W / 4: bytes of one ring or source row
  std::uint32_t LinesPerStrip = 0;  // BaseDpi x YDPI / 180
  std::uint32_t Planes = 0;         // planes with buffers: min(Colors, 12)
  std::uint32_t SourceSets = 1;     // 3 in print modes 6 and 7
  std::array<std::array<std::uint32_t, kPlaneCount>, kRingSets> RingHeight{};  // rows; 0 = no ring
  std::array<std::array<std::uint64_t, kPlaneCount>, kRingSets> RingBytes{};
  std::uint64_t FifoBytes = 0;
  std::uint64_t ColumnBytes = 0;    // per plane
  std::uint64_t GlobalBytes = 0;    // soften table + rings + FIFO + column buffers
  std::uint64_t SourceBytes = 0;    // per plane and set
  std::uint32_t PassRows = 0;
  std::uint64_t PassBytes = 0;      // per plane
  std::uint64_t X = 0;
  std::uint64_t MaxFormatBufSize = 0;  // 2X
  std::uint64_t SwathBytes = 0;        // 12X: three slots of 4X
  std::uint64_t SwathSlotBytes = 0;    // 4X, the Buffer of each queue slot
  std::uint64_t OutSize = 0;           // each of O0-O3
  std::uint64_t TotalBytes = 0;
  std::uint64_t DeepestDelay = 0;      // rows the most delayed printed ring holds back
};

// Rounds up in 64 KB steps the way every buffer of the plan is sized:
// ((rows x W x 2) >> 19) + 1) << 16.
std::uint64_t Kest_RingBytes(std::uint64_t rows, std::uint64_t w);
// The plan. The base delay-ring heights follow the layout table; each ring is
// then made at least one row taller than its plane's delay when that is positive.
JobBufferPlan Kest_PlanJobBuffers(const JobPlanInputs& in);

struct DelayRing {
  std::uint8_t* Rows = nullptr;
  std::uint32_t Height = 0;
  std::uint32_t RowBytes = 0;
  std::uint32_t In = 0;   // row the next line is written to
  std::uint32_t Out = 0;  // row the next line is read from
};

struct RowFifo {
  std::uint32_t* Rows = nullptr;
  std::uint32_t Capacity = 0;
  std::uint32_t Count = 0;
};

struct JobBuffers {
  JobBufferPlan Plan;
  bool Allocated = false;
  std::uint8_t* SoftenTable = nullptr;  // kSoftenTableBytes
  std::array<std::array<DelayRing, kPlaneCount>, kRingSets> Rings{};
  std::array<std::uint8_t*, kPlaneCount> ColumnBuf{};
  std::array<std::array<std::uint8_t*, kPlaneCount>, kRingSets> SrcImageBuf{};  // set 0 is the first set
  std::array<std::uint8_t*, kPlaneCount> PassBuf{};
  std::uint8_t* SwathBuf = nullptr;
  std::array<std::uint8_t*, 4> OutBuf{};  // O0-O3
};

extern JobBuffers gJobBuffers;
extern RowFifo gRowFifo;
extern std::uint8_t gPlaneOffsetFlag;

// Maps the plan's buffers in order and points the queue slots' Buffer into
// the swath buffer. 1 done; 0 refused (plan above available memory) or a
// mapping failed, with everything mapped so far released.
int Kest_AllocJobBuffers(const JobBufferPlan& plan);
// Releases every mapping, clears the queue slots' Buffer; always 1.
int Kest_FreeJobBuffers();

// Bit s set when a splitter reads source set s (and delay ring set s) of
// plane i: the first set outside print modes 6 and 7; in them all three of the
// first eight planes, or in the grouped head layouts (8-11) only the sets of
// the row groups that print the plane. A set no splitter reads is neither
// delayed, stored nor cleared.
std::uint8_t Kest_ReadSourceSets(std::uint8_t printMode, std::uint8_t layout, std::uint32_t plane,
                                 std::uint32_t colors);

// Clears the present planes' source buffers (first gLinesPerStrip x
// bytesPerLine bytes, the further sets a splitter reads in print modes 6 and
// 7) and delay rings,
// sets every ring's in-pointer to its plane's delay (Kest_JobPlaneDelays)
// modulo the ring height and its out-pointer to 0, and sets
// gPlaneOffsetFlag. false when nothing is allocated.
bool Kest_InitStripData(const JobProp& job, ConstParaSpan p, TestPrintFlags t, std::uint32_t bytesPerLine,
                        std::uint8_t printMode);

}  // namespace palvor::engine
