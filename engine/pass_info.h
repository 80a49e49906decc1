// The two records the pass splitters and head formatters share for a job:
// gPassInfo (passes, lines, soft rows, direction of the pass being built) and
// gFmtInfo (what the formatter reads: line stride, row maps, channel map,
// output size, layers, row types, lamp mask, offset range). Both are filled
// once at job start from the job, the values recorded at job start and the
// parameter block; the pass loop then updates the few per-pass fields.
#pragma once
#include <array>
#include <cstdint>

#include "engine/job_rules.h"

namespace palvor::engine {

struct PassInfo {
  std::uint8_t Pass = 0;        // Pass of gJobProp
  std::uint8_t TruePass = 0;    // passes per nozzle-row band
  std::uint8_t Colors = 0;
  std::uint8_t PassReady = 0;   // 1 from job start
  std::uint32_t bytesperline = 0;
  std::uint32_t LinesPerPass = 0;
  std::uint32_t LinesInSwath = 0;
  std::uint32_t BaseDpi = 0;
  std::uint32_t XDPI = 0;
  std::uint32_t YDPI = 0;
  std::uint32_t NozzleDpi = 0;  // 180
  std::uint32_t FeedLines = 0;  // written by the pass splitter
  std::uint16_t SoftLines = 0;
  std::uint8_t SoftenLevel = 0;  // byte 0x43 bits 0-1
  std::uint8_t PrintMode = 0;
  std::uint8_t SoftFlag = 0;     // 1 from job start
  std::array<std::uint8_t, 7> Unused{};
  std::uint8_t DirMode = 0;      // 2 in the last layer round of a pass
  std::uint8_t Dir = 0;          // 0 forward, 1 reverse
  std::uint8_t EmptyPass = 0;
  std::uint8_t SubPass = 0;      // 0, or 1 and 2 in print modes 6 and 7
};

inline constexpr std::array<std::uint8_t, 16> kChannelMap = {0x05, 0x01, 0x00, 0x04, 0x03, 0x02, 0x00, 0x00,
                                                             0x0D, 0x09, 0x08, 0x0C, 0x0B, 0x0A, 0x00, 0x00};

struct FmtInfo {
  std::uint32_t LineStride = 0;
  std::uint8_t Colors = 0;
  std::uint8_t BitsPerPixel = 0;
  std::array<std::uint8_t, 6> RowMapA{};
  std::array<std::uint8_t, 6> RowMapB{};
  std::uint32_t BaseDpi = 0;
  std::array<std::uint8_t, 16> ChannelMap{};
  std::uint8_t SwathDir = 0;
  std::uint32_t OutSize = 0;        // = MaxSwathSize
  std::uint32_t LayerRound = 0;
  std::uint32_t WhiteLayers = 0;
  std::uint32_t VarnishLayers = 0;
  std::array<std::uint8_t, 8> Reserved{};
  std::array<std::uint8_t, 6> RowTypeA{};  // 10 where bit i of 0xDE is set, else 6
  std::array<std::uint8_t, 6> RowTypeB{};  // 10 where bit i of 0xDF is set, else 7
  std::uint16_t m_lampUV = 0;
  std::int32_t m_MinOffset = 0;   // smallest direction-0 offset, slots 0-29 without rows 6, 7
  std::uint32_t m_MaxOffset = 0;  // largest of the same
  // The same extremes for reverse swaths as forward positions
  // (Kest_GetReverseOffsetRange): the extents of a reverse swath come from
  // these, so that its window covers the columns its data was written to.
  std::int32_t m_MinOffsetRev = 0;
  std::uint32_t m_MaxOffsetRev = 0;
};

extern PassInfo gPassInfo;
extern FmtInfo gFmtInfo;
extern std::uint32_t gPassSeq;        // the job's pass counter
extern std::uint32_t gLinesPerStrip;  // BaseDpi x YDPI / 180

// True pass count of a pass count, YDPI and print mode.
std::uint8_t Kest_CalcTruePass(std::uint32_t pass, std::uint32_t ydpi, std::uint8_t mode);

// Fills info for the job (gJobProp after its print-mode change), clears
// gPassSeq, sets gLinesPerStrip, prefills the row FIFO of the job buffers with
// 0, 1, 2 ..., builds the soften table at the start of the job buffers and the
// half tables. Returns false (info filled, nothing else done) when the job
// buffers are not allocated or too small for the FIFO or the soften table.
bool Kest_InitPassInfo(PassInfo& info, const JobProp& job, const JobRecord& r, ConstParaSpan p, TestPrintFlags t);

// Fills gFmtInfo for the job; outSize is MaxSwathSize.
FmtInfo Kest_InitFormatInfo(const JobProp& job, const JobRecord& r, ConstParaSpan p, TestPrintFlags t,
                            std::uint32_t outSize);

// Clears both records and the counters (tests).
void ResetPassInfo();

}  // namespace palvor::engine
