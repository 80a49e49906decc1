#include "engine/row_groups.h"

#include <algorithm>
#include <bit>

namespace palvor::engine {

namespace {
constexpr std::uint8_t kModeX = 6;  // high horizontal resolution
}  // namespace

bool Kest_HasGroupedRows(std::uint8_t layout) { return layout >= 8 && layout <= 11; }

std::uint8_t Kest_PlaneRowGroups(std::uint8_t layout, std::uint32_t plane, std::uint32_t colors) {
  if (plane >= colors) return 0;
  const bool colour = plane < 6;
  switch (layout) {
    case 8:  // three colour heads: row groups 0, 1 and 2
      return colour ? 0b111 : 0;
    case 9:  // colour from groups 0 and 2; white and varnish share group 2 (eight planes and more)
      if (colour) return 0b101;
      return (plane <= 7 && colors >= 8) ? 0b100 : 0;
    case 10:  // one colour head on group 0; white on group 2, varnish on group 1
      if (colour) return 0b001;
      if (colors < 7) return 0;
      return plane == 6 ? 0b100 : plane == 7 ? 0b010 : 0;
    case 11:  // colour from groups 0 and 2; white and varnish on group 1
      if (colour) return 0b101;
      return (plane <= 7 && colors >= 7) ? 0b010 : 0;
    default:
      return 0;
  }
}

std::uint8_t Kest_PlaneSourceSets(std::uint8_t layout, std::uint32_t plane, std::uint32_t colors) {
  if (!Kest_HasGroupedRows(layout)) return 0b111;
  const std::uint8_t groups = Kest_PlaneRowGroups(layout, plane, colors);
  std::uint8_t sets = 0;
  for (std::uint32_t g = 0; g < 3; ++g)
    if (groups >> g & 1) sets = static_cast<std::uint8_t>(sets | 1u << Kest_GroupSourceSet(g));
  return sets;
}

std::uint32_t Kest_FewestRowGroups(std::uint8_t layout, std::uint32_t colors) {
  std::uint32_t fewest = 3;
  for (std::uint32_t p = 0; p < 12; ++p) {
    const std::uint8_t g = Kest_PlaneRowGroups(layout, p, colors);
    if (g != 0) fewest = std::min<std::uint32_t>(fewest, static_cast<std::uint32_t>(std::popcount(g)));
  }
  return fewest;
}

// Mode 7: a row group covers Pass of the `stride` row phases (row start p,
// p < Pass), so stride / Pass blocks of phases need that many row groups.
// Mode 6: a row group covers Pass / 2 phases, each in both pixel parities.
// A block must stay a whole number of phases after the half-pitch delay of an
// odd nozzle column (stride / 2 rows): two blocks, or three of one phase.
std::uint32_t Kest_GroupedPass(std::uint8_t mode, std::uint8_t layout, std::uint32_t colors, std::uint32_t stride) {
  const std::uint32_t g = Kest_FewestRowGroups(layout, colors);
  if (mode == kModeX) return (stride % 2 == 0 && g >= 2) ? stride : 2 * stride;
  if (stride % 2 == 0 && g >= 2) return stride / 2;
  if (stride == 3 && g >= 3) return 1;
  return stride;
}

GroupPlace Kest_GroupPlace(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors,
                           std::uint32_t group, std::uint32_t pass, std::uint32_t stride,
                           const std::array<std::int64_t, 3>& lag) {
  GroupPlace out;
  const std::uint8_t groups = Kest_PlaneRowGroups(layout, plane, colors);
  if (group > 2 || (groups >> group & 1) == 0) return out;
  out.Printed = true;
  // The plane's row groups from the last to the first: the i-th of them.
  std::uint32_t i = 0;
  for (std::uint32_t h = 2; h > group; --h)
    if (groups >> h & 1) ++i;
  const std::uint32_t count = static_cast<std::uint32_t>(std::popcount(groups));
  const std::uint32_t block = mode == kModeX ? std::max<std::uint32_t>(pass / 2, 1) : std::max<std::uint32_t>(pass, 1);
  const std::uint32_t blocks = std::max<std::uint32_t>(stride / block, 1);
  const std::uint32_t slot = i % blocks;
  // Row phase of the group's delay against the plane's first group (the last
  // row group that prints it).
  std::uint32_t first = 2;
  while (first > 0 && (groups >> first & 1) == 0) --first;
  const auto n = static_cast<std::int64_t>(std::max<std::uint32_t>(stride, 1));
  const std::int64_t phase = (((lag[group] - lag[first]) % n) + n) % n;
  out.RowStart = blocks == 1 ? 0 : static_cast<std::uint32_t>((slot * block + phase) % n);
  // Row groups on the same block of phases share its rows.
  out.Share = (count - slot + blocks - 1) / blocks;
  out.Part = i / blocks;
  if (out.Share == 0) out.Share = 1;
  return out;
}

GroupReads Kest_GroupReads(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors,
                           std::uint32_t group, std::uint32_t pass, std::uint32_t stride,
                           const std::array<std::int64_t, 3>& lag) {
  GroupReads r;
  if (stride == 0 || stride > 32 || pass == 0) return r;
  r.All = false;
  const GroupPlace g = Kest_GroupPlace(mode, layout, plane, colors, group, pass, stride, lag);
  if (!g.Printed) return r;
  // The splitters' row start: the pass's part of it (p, halved in mode 6)
  // beyond the group's own.
  for (std::uint32_t p = 0; p < pass; ++p)
    r.Phases |= 1u << (((mode == kModeX ? p / 2 : p) + g.RowStart) % stride);
  r.Stride = stride;
  r.Share = g.Share;
  r.Part = g.Part;
  r.Lag = group < 3 ? lag[group] : 0;
  return r;
}

bool Kest_GroupReadsRow(const GroupReads& r, std::uint64_t index) {
  if (r.All) return true;
  if ((r.Phases >> (index % r.Stride) & 1) == 0) return false;
  if (r.Share <= 1) return true;
  return Kest_ShareIndex(static_cast<std::int64_t>(index) - r.Lag, r.Stride, r.Share) == r.Part;
}

}  // namespace palvor::engine
