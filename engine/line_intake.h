// Line intake and the pass loop behind PrintALine: colour lines are staged
// into a raster row, each plane is delayed through its delay ring so that the
// planes of heads at different heights line up, the row is stored into the
// planes' source buffers (layout 11 mirrored, white planes masked), and once a
// pass's rows are in, every layer round is split, formatted per head and
// built into a swath.
//
// Everything runs on the caller's thread inside the PrintALine that completes
// a pass, over buffers sized at job start: the intake allocates nothing per
// line. Short lines arrive padded (the driver interface sees to it); the
// caller's buffer is only read, column marks go to a copy.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "engine/driver.h"
#include "engine/job_buffers.h"

namespace palvor::engine {

extern std::uint32_t gLineInPtr;  // source-buffer row the next raster row goes to
// The column-mark switch of some test patterns: every byte of a line becomes 1
// at multiples of 30, else 0.
extern std::atomic<std::uint8_t> gColumnMarks;

// Installs the intake behind PrintALine (done once by the job start).
void Kest_InstallLineIntake();
// Job start: the staging row, the blank line of the leading rows, gLineInPtr
// behind the FIFO's prefilled rows. False when the job's line does not fit.
bool Kest_InitLineIntake();

// The intake of one colour line (whole, of the job's BytesPerLine).
IntakeResult Kest_LineIntake(const std::uint8_t* line, std::uint32_t size);

// White mode from byte 0x43 bits 3-5: 3 and 4 exchange, 0 and 7 give 0.
std::uint8_t Kest_WhiteMode(std::uint8_t byte43);

// Stores one raster row (plane lines of groups 0, 1, 2) at gLineInPtr of the
// source buffers, mirrored in layout 11, with the white masks; appends the row
// to the FIFO. Lines hold `stride` bytes; the stored row keeps the source
// buffers' own stride (rest zero).
struct RowLines {
  std::array<std::array<const std::uint8_t*, kPlaneCount>, kRingSets> Plane{};
};
int Kest_StoreRow(const RowLines& row, std::uint32_t stride, std::uint32_t colors);

// The pass loop over the collected rows (steps 10-13). false: a swath failed.
bool Kest_RunPass();

// Union of the extents of the four head outputs: first rounded down to 16,
// last raised to the next multiple of 16 when not 0.
struct Extents {
  std::uint32_t First = 0xFFFFFFFFu;
  std::uint32_t Last = 0;
};
Extents Kest_PassExtents(const std::array<Extents, 4>& pairs);

}  // namespace palvor::engine
