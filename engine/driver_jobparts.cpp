// The job's buffers and tables as the driver interface sees them. Until the
// geometry and buffer plan are wired in, the job keeps only its pass counters
// here: rows per pass from the job's soft lines, rows collected toward the
// current pass.
#include "engine/driver_jobparts.h"

#include "engine/driver.h"

namespace palvor::engine {

SwathHold gSwathHold{};

namespace {
PassRows gRows{};
}  // namespace

bool Kest_PrepareJobMemory(const JobProp&) { return true; }

bool Kest_PrepareJobTables() {
  gRows.Pass = static_cast<std::uint8_t>(gJobProp.Pass);
  gRows.LinesPerPass = Kest_GetLinesPerPass(gJobSoftLines, gJobProp.YDPI);
  gRows.LinesInSwath = 0;
  return true;
}

void Kest_ReleaseJobMemory() { gRows = PassRows{}; }

PassRows Kest_CurrentPassRows() { return gRows; }

void Kest_CountStoredRow() {
  if (++gRows.LinesInSwath >= gRows.LinesPerPass) gRows.LinesInSwath = 0;
}

void Kest_ResetSwathHold() { gSwathHold = SwathHold{}; }

}  // namespace palvor::engine
