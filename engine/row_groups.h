// Row groups of the high-resolution modes 6 and 7 in the layouts whose heads
// print one plane from more than one row group, or from one only (8, 9, 10,
// 11). A pass buffer holds three row groups of 180 nozzle rows; each head
// formatter reads one of them. Every plane a job prints must be covered once
// per row: the pass count is chosen so that the plane with the fewest row
// groups covers every row, and the row groups of a plane are spread over the
// row phases of the nozzle pitch; row groups that share a phase share its
// rows (of K groups, each prints every K-th nozzle row).
//
// Pure functions; the splitters (pass_splitter_modes.cpp) and the job's pass
// rule (Kest_SetPrintResoution) both use them.
#pragma once
#include <array>
#include <cstdint>

namespace palvor::engine {

// Whether the layout (head layout code) takes its row groups from the rules below.
bool Kest_HasGroupedRows(std::uint8_t layout);

// Bit h set when a head of the layout prints plane `plane` (0 Y, 1 M, 2 C, 3 K,
// 4, 5, 6 W, 7 V) from row group h of the pass buffer, for a job of `colors`
// planes; 0 when no head prints the plane.
std::uint8_t Kest_PlaneRowGroups(std::uint8_t layout, std::uint32_t plane, std::uint32_t colors);

// The source set (and delay ring set) the splitter of row group `group` reads:
// group 2 the first set, group 1 the second, group 0 the third.
constexpr std::uint32_t Kest_GroupSourceSet(std::uint32_t group) { return group >= 2 ? 0 : group == 1 ? 1 : 2; }

// Bit s set when a splitter of modes 6 and 7 reads source set s of `plane`:
// in the grouped layouts only the sets of the row groups that print the plane,
// elsewhere all three.
std::uint8_t Kest_PlaneSourceSets(std::uint8_t layout, std::uint32_t plane, std::uint32_t colors);

// Which of `share` row groups that share their rows takes the row at `at` (a
// row index less the group's lag): the row's nozzle-pitch count (rounded
// down, `pitch` rows a pitch) modulo share. The splitter and the intake key
// the shares alike through it.
constexpr std::uint32_t Kest_ShareIndex(std::int64_t at, std::uint32_t pitch, std::uint32_t share) {
  const auto p = static_cast<std::int64_t>(pitch == 0 ? 1 : pitch);
  const auto n = static_cast<std::int64_t>(share == 0 ? 1 : share);
  const std::int64_t k = (at >= 0 ? at / p : -((-at + p - 1) / p)) % n;
  return static_cast<std::uint32_t>(k < 0 ? k + n : k);
}

// The fewest row groups of any plane the job prints (1..3).
std::uint32_t Kest_FewestRowGroups(std::uint8_t layout, std::uint32_t colors);

// Passes of a job in mode 6 or 7 at `stride` = YDPI / 180 nozzle pitch rows.
std::uint32_t Kest_GroupedPass(std::uint8_t mode, std::uint8_t layout, std::uint32_t colors, std::uint32_t stride);

// Where row group h of a plane prints in a pass: its row start beyond the part
// that moves with the pass (the feed follows that part), and its share of the
// rows: nozzle row j prints when j mod Share equals Part.
//
// The rows a group reaches are its row start less the plane's delay in that
// group: the delays differ by half a nozzle pitch where a head's odd nozzle
// column prints the plane. `lag` holds the plane's delay (rows) for row groups
// 0, 1 and 2; only their differences count.
struct GroupPlace {
  bool Printed = false;
  std::uint32_t RowStart = 0;
  std::uint32_t Share = 1;
  std::uint32_t Part = 0;
};
// mode 6 or 7, P the job's pass count, stride = YDPI / 180.
GroupPlace Kest_GroupPlace(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors,
                           std::uint32_t group, std::uint32_t pass, std::uint32_t stride,
                           const std::array<std::int64_t, 3>& lag = {});

// The rows of its source set that row group `group`'s splitter reads for a
// plane in mode 6 or 7, by their index in the job's row FIFO (the blank rows
// the first strip starts with are indices 0 on): the rows whose phase (index
// mod stride) one of the group's row starts reaches in some pass, and of
// those the group's share, keyed to the index less the group's lag as the
// splitter keys it. It holds while FIFO entry 0 of pass n is index n x F with
// F a whole number of nozzle pitches, as in every grouped job; a row the
// group never reads need not be delayed or stored.
struct GroupReads {
  bool All = true;  // every row (a pattern not worked out here)
  std::uint32_t Stride = 1;
  std::uint32_t Share = 1;
  std::uint32_t Part = 0;
  std::int64_t Lag = 0;
  std::uint32_t Phases = 0;  // bit k: rows of phase k
};
GroupReads Kest_GroupReads(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors,
                           std::uint32_t group, std::uint32_t pass, std::uint32_t stride,
                           const std::array<std::int64_t, 3>& lag);
bool Kest_GroupReadsRow(const GroupReads& r, std::uint64_t index);

}  // namespace palvor::engine
