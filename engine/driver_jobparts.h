// What the driver interface needs of the parts of the job it does not build
// itself: the job's buffers and tables (head geometry, pass and format records,
// delay rings, soft-dot and intake tables), the pass counters, and the swath
// builder's held swath. StartPrint, EndPrint and ClosePrint reach them only
// through these calls, in the order of the job start.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "engine/driver_texts.h"
#include "engine/intake_tables.h"
#include "engine/job_rules.h"
#include "link/swath_queue.h"

namespace palvor::engine {

// Steps 7-8 of the job start: the largest slot offset and the job's buffers for
// the XDPI, YDPI and Width as given. False: not enough memory (nothing is left
// mapped).
bool Kest_PrepareJobMemory(const JobProp& given);
// Steps 12, 14, 15 and the origin of 16: slice count and swath size, the
// format and pass records, the strip data and offset tables, the intake tables
// and white masks. The refusal when the job's swath leaves the output buffers
// or reaches the slice limit, or the tables do not fit the buffers.
std::optional<DriverText> Kest_PrepareJobTables();
// Releases the job's buffers; safe when nothing is held.
void Kest_ReleaseJobMemory();

// Blank raster rows the job must be fed after its last row so that every row
// has left the delay rings and the strip: the deepest ring delay, the strip
// and one pass. 0 without job buffers. EndPrint feeds at least these, however
// short the trailing rows of the calibration words are.
std::uint32_t Kest_JobFlushRows();

// Rows of one pass and rows collected toward the current pass.
struct PassRows {
  std::uint32_t LinesPerPass = 0;
  std::uint32_t LinesInSwath = 0;
  std::uint8_t Pass = 0;  // passes of the job (the pass record's Pass)
};
PassRows Kest_CurrentPassRows();
// The default intake's count of one complete raster row.
void Kest_CountStoredRow();

// The white masks the job stores with, the media origin and the top margin.
extern WhiteMaskChoice gWhiteMasks;
extern std::uint32_t gMediaOrigin;
extern std::uint32_t gTopMarginRows;

// The swath builder's state kept across passes: the held swath (the last
// filled queue slot, not yet marked ready), the swath counter, the pending
// empty passes and their feed.
struct SwathHold {
  link::SwathRecord* Held = nullptr;
  std::uint32_t SwathCount = 0;
  std::uint32_t PendingEmpty = 0;
  std::uint32_t EmptyFeed = 0;
  std::uint64_t EmptyRows = 0;              // rows fed by the pending empty passes
  std::array<std::uint32_t, 8> HoldPos{};   // hold positions, cleared before every pass
};
extern SwathHold gSwathHold;
// Step 13 of the job start.
void Kest_ResetSwathHold();

}  // namespace palvor::engine
