// Row groups of the high-resolution modes 6 and 7 in the layouts whose heads
// stand at different heights on the carriage: 8, 9, 10 and 11 in both modes,
// and 6 in mode 7. A pass buffer holds three row groups of 180 nozzle rows;
// each head formatter reads one of them, so a row group is a head.
//
// A head cannot move: in pass n its nozzle j lands on the raster row that the
// feeds so far and the head's height put under it. The delay rings hold every
// plane back by its head's vertical offset, so the splitter of every row group
// reads the FIFO at the same row start, the part r of the pass (p in mode 7,
// p / 2 in mode 6, where each row part prints both pixel parities), and nozzle
// j of group g prints raster row nF + r + stride x j less the group's delay.
// Modulo the nozzle pitch (stride = YDPI / 180 rows) a delay is 0 or half a
// pitch (where the head's odd nozzle column prints the plane), so group g
// reaches the row phases (r - delay) mod stride of the row parts a cycle of
// passes runs through. The pass count is the plain one of the mode where
// every plane's groups reach every phase that way, else the fewest that do;
// where several groups reach a row, exactly one of them prints it, chosen by
// the raster row's phase, so that in each pass a head prints a plane whole or
// not at all.
//
// Pure functions; the splitters (pass_splitter_modes.cpp), the intake
// (line_intake.cpp), the buffer plan and the job's pass rule
// (Kest_SetPrintResoution) all use them.
#pragma once
#include <array>
#include <cstdint>

#include "engine/job_buffers.h"
#include "engine/job_rules.h"

namespace palvor::engine {

// Whether the layout (head layout code) in print mode `mode` prints from the
// row groups below.
bool Kest_HasGroupedRows(std::uint8_t mode, std::uint8_t layout);

// Bit h set when a formatter call of the layout reads plane `plane` (0 Y, 1 M,
// 2 C, 3 K, 4, 5, 6 W, 7 V, ...) from row group h of the pass buffer, for a job
// of `colors` planes, in any white mode or layer round; 0 when none does. Taken
// from the layout's table of formatter calls.
std::uint8_t Kest_PlaneRowGroups(std::uint8_t layout, std::uint32_t plane, std::uint32_t colors);
// The same for every plane at once (0 past `colors`).
std::array<std::uint8_t, kPlaneCount> Kest_LayoutRowGroups(std::uint8_t layout, std::uint32_t colors);

// Bit i set for every plane i below `colors` that no formatter call of the
// layout prints in any white mode or layer round (a job with such a plane
// would lose it). Outside test prints.
std::uint32_t Kest_UnprintedPlanes(std::uint8_t layout, std::uint32_t colors);

// The source set (and delay ring set) the splitter of row group `group` reads:
// in layout 6 row group 0 the second set and row group 1 the first (and the
// unused row group 2 the third); in the other layouts group 2 the first set,
// group 1 the second and group 0 the third. One set for each row group.
std::uint32_t Kest_GroupSourceSet(std::uint8_t layout, std::uint32_t group);

// Bit s set when a splitter of mode `mode` reads source set s of `plane`: in
// the grouped layouts only the sets of the row groups that print the plane;
// elsewhere all three.
std::uint8_t Kest_PlaneSourceSets(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors);

// A plane's delay (raster rows) through the source sets of row groups 0, 1
// and 2; only their values modulo the nozzle pitch count here.
using GroupLags = std::array<std::int64_t, 3>;

// Every plane's GroupLags for the layout and YDPI: the vertical colour offset
// of the ring set that feeds each row group.
std::array<GroupLags, kPlaneCount> Kest_RowGroupLags(std::uint8_t layout, std::uint32_t ydpi, ConstParaSpan p,
                                            TestPrintFlags t);

// Row parts a cycle of `pass` passes runs through: pass in mode 7, pass / 2 in
// mode 6.
std::uint32_t Kest_GroupRowParts(std::uint8_t mode, std::uint32_t pass);

// The row groups among `groups` that reach raster rows of phase `phase`
// (0..stride-1): group g does when (phase + lag[g]) mod stride is one of the
// row parts 0..parts-1.
std::uint8_t Kest_GroupsReaching(std::uint8_t groups, const GroupLags& lag, std::uint32_t stride,
                                 std::uint32_t parts, std::int64_t phase);

// Whether row group `group` is the one that prints raster row `row` (in the
// rows of the FIFO less the group's own delay): among the groups that reach
// the row's phase (row mod stride), the (phase mod their number)-th. Each
// phase thus goes whole to one head, and neighbouring rows to other heads
// where several reach them; in a pass a head prints all of a plane's rows or
// none. The splitter and the intake both decide by it.
bool Kest_GroupPrintsRow(std::uint8_t groups, const GroupLags& lag, std::uint32_t stride, std::uint32_t parts,
                         std::uint32_t group, std::int64_t row);

// Passes of a job in mode 6 or 7 at `stride` = YDPI / 180 nozzle pitch rows:
// the plain count (stride / 2 in mode 7, stride in mode 6) when every plane's
// row groups reach every row phase with it, else the fewest that do (an even
// count in mode 6, where each row part takes two passes). `lags[i]` holds
// plane i's GroupLags.
std::uint32_t Kest_GroupedPass(std::uint8_t mode, std::uint8_t layout, std::uint32_t colors, std::uint32_t stride,
                               const std::array<GroupLags, kPlaneCount>& lags);

// The rows of its source set that row group `group`'s splitter reads for a
// plane, by their index in the job's row FIFO (the blank rows the first strip
// starts with are indices 0 on): the rows of the row parts' phases, and of
// those the ones the group prints. It holds while FIFO entry 0 of pass n is
// index n x F with F a whole number of nozzle pitches, as in every grouped job;
// a row the group never reads need not be delayed or stored.
struct GroupReads {
  bool All = true;  // every row (a plane or job not worked out here)
  std::uint8_t Groups = 0;
  std::uint32_t Group = 0;
  std::uint32_t Stride = 1;
  std::uint32_t Parts = 1;
  GroupLags Lag{};
};
GroupReads Kest_GroupReads(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors,
                           std::uint32_t group, std::uint32_t pass, std::uint32_t stride, const GroupLags& lag);
bool Kest_GroupReadsRow(const GroupReads& r, std::uint64_t index);

}  // namespace palvor::engine
