// Which nozzle-row slots a job's head formatters write, and which way its
// swaths run. The job start sizes the slice count and the output buffers from
// these slots alone and checks only them against the buffers: a head that the
// layout, the colour count or the row types leave idle (the white head of a
// six-colour job in layout 4, the reverse pass of direction code 10) neither
// widens the buffers nor refuses the job, however far from the colour head it
// sits.
#pragma once
#include <cstdint>

#include "engine/head_geometry.h"
#include "engine/pass_info.h"
#include "engine/xp600_format.h"

namespace palvor::engine {

// Directions of a job's swaths: test prints forward (pattern 19 reverse);
// otherwise direction code 11 both, 10 forward, any other code reverse.
void Kest_JobDirections(std::uint8_t dirCode, TestPrintFlags t, JobSlots& slots);

// The slots of every formatter call the pass loop can make for head layout
// `layout` in any white mode and layer round, as the variants give them for
// fmt (colour count, row map, row types) and env (raw layout, test print).
std::uint32_t Kest_WrittenSlotMask(std::uint8_t layout, const FmtInfo& fmt, const FormatEnv& env);

// Both for the job in gJobProp and gPrinterPara.
JobSlots Kest_GetJobSlots();

// Narrows the extremes of the slot offsets that the formatters add to a
// swath's first and last column (m_MinOffset, m_MaxOffset and their reverse
// twins) to the written slots: an idle head far from the others does not
// widen every swath with blank columns.
void Kest_NarrowFormatOffsets(FmtInfo& f, std::uint32_t xdpi, ConstParaSpan p, std::uint8_t vsdIndex,
                              const JobSlots& slots);

}  // namespace palvor::engine
