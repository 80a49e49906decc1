/*
 * Works out, for the grouped high-resolution layouts, which of a pass buffer's three 180-row
 * groups each colour plane is read from, and from each plane's per-group delays which pass count
 * and which FIFO rows each group's splitter needs. HeadsOf finds the plane-to-group facts by
 * running the layout's formatter calls on marker planes and telling each slot's plane by its
 * address. Covers and Kest_GroupedPass search pass counts with Kest_GroupsReaching.
 * Kest_GroupPrintsRow settles which of several reaching groups prints a row. Kest_GroupReads and
 * Kest_GroupReadsRow package that test for filtering rows by FIFO index.
 */
#include "engine/row_groups.h"

#include <algorithm>
#include <bit>

#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/pass_info.h"
#include "engine/xp600_format.h"

namespace palvor::engine {

namespace {

constexpr std::uint32_t kGroupRows = 180;
constexpr std::uint32_t kMaxPlanes = kPlaneCount;
// Strides whose reads are worked out row by row; beyond it a source set is
// given every row (correct, only slower).
constexpr std::uint32_t kMaxStride = 64;

// Gives a result in 0..n-1 even for negative v, which plain % does not: TrueMod(-3, 4) = ((-3 % 4)
// + 4) % 4 = 1. n must be positive.
std::int64_t TrueMod(std::int64_t v, std::int64_t n) { return ((v % n) + n) % n; }

// Row groups and printed planes of every formatter call of the layout, asked
// with one mark per present plane so that a slot's plane can be told by its
// address. Row types mark no row as left out: a row an operator leaves out
// is a setting, not a plane the layout lacks.
struct PlaneHeads {
  // Per plane, bit g is set when some slot reads the plane at a row offset inside group g (offset
  // / 180).
  std::array<std::uint8_t, kMaxPlanes> Groups{};
  std::uint32_t Printed = 0;  // bit i: plane i is printed by some call
};

PlaneHeads HeadsOf(std::uint8_t layout, std::uint32_t colors) {
  // Only the element addresses matter: a slot's Plane.data() minus kMarks.data() gives back the
  // plane index.
  static const std::array<std::uint8_t, kMaxPlanes> kMarks{};
  const std::uint32_t n = std::min(colors, kMaxPlanes);
  // Planes at or past n are passed as empty planes, so their slots are skipped below.
  auto plane = [&](std::uint32_t c) { return c < n ? FmtPlane(&kMarks[c], 1) : FmtPlane(); };
  // The six-plane argument takes planes 3, 2, 1, 0 first (K, C, M, Y in the header's numbering),
  // then 4 and 5.
  const SixPlanes six = {plane(3), plane(2), plane(1), plane(0), plane(4), plane(5)};
  FmtInfo fmt;
  fmt.Colors = static_cast<std::uint8_t>(n);
  fmt.RowMapA = {0, 1, 2, 3, 4, 5};
  fmt.RowMapB = fmt.RowMapA;
  fmt.RowTypeA = {6, 6, 6, 6, 6, 6};
  fmt.RowTypeB = {7, 7, 7, 7, 7, 7};
  fmt.LayerRound = 1;
  FormatEnv env;
  env.RawLayout = layout;
  env.LayoutCode = layout;
  PlaneHeads out;
  const FormatCalls calls = Kest_LayoutFormatCalls(layout);
  for (std::uint32_t i = 0; i < calls.Count; ++i) {
    const FormatCall& c = calls.Calls[i];
    // A call's own A and B planes go through the same marker lambda, so their slots are identified
    // by address too.
    const FmtJob job = Kest_FormatSlots(c.Variant, six, plane(c.A), plane(c.B), fmt, env, c.Head);
    if (!job.Run) continue;
    for (std::uint32_t k = 0; k < job.Count; ++k) {
      const FmtSlot& s = job.Slots[k];
      if (s.Plane.empty()) continue;
      // Addresses past the first n marks name no plane of this job and are ignored.
      const auto at = static_cast<std::size_t>(s.Plane.data() - kMarks.data());
      if (at >= n) continue;
      out.Printed |= 1u << at;
      // Offset 360 gives group 2; offsets of 540 or more set no bit.
      const std::uint32_t group = s.RowOffset / kGroupRows;
      if (group < 3) out.Groups[at] = static_cast<std::uint8_t>(out.Groups[at] | 1u << group);
    }
  }
  return out;
}

// Whether every row phase of every printed plane is reached with `parts` row parts.
bool Covers(std::uint8_t layout, std::uint32_t colors, std::uint32_t stride, std::uint32_t parts,
            const std::array<GroupLags, kPlaneCount>& lags) {
  const PlaneHeads heads = HeadsOf(layout, colors);
  // Planes that no group reads are skipped, so they never block a pass count.
  for (std::uint32_t i = 0; i < std::min(colors, kMaxPlanes); ++i) {
    if (heads.Groups[i] == 0) continue;
    for (std::uint32_t phase = 0; phase < stride; ++phase)
      if (Kest_GroupsReaching(heads.Groups[i], lags[i], stride, parts, phase) == 0) return false;
  }
  return true;
}

}  // namespace

bool Kest_HasGroupedRows(std::uint8_t mode, std::uint8_t layout) {
  if (mode != kModeHighXdpi && mode != kModeHighYdpi) return false;
  if (layout >= 8 && layout <= 11) return true;
  return layout == 6 && mode == kModeHighYdpi;
}

std::uint8_t Kest_PlaneRowGroups(std::uint8_t layout, std::uint32_t plane, std::uint32_t colors) {
  if (plane >= colors || plane >= kMaxPlanes) return 0;
  return HeadsOf(layout, colors).Groups[plane];
}

std::array<std::uint8_t, kPlaneCount> Kest_LayoutRowGroups(std::uint8_t layout, std::uint32_t colors) {
  return HeadsOf(layout, colors).Groups;
}

std::uint32_t Kest_UnprintedPlanes(std::uint8_t layout, std::uint32_t colors) {
  // Mask of the job's planes, e.g. colors 4 gives 0b1111; the planes some slot printed are then
  // cleared from it.
  const std::uint32_t all = (1u << std::min(colors, kMaxPlanes)) - 1;
  return all & ~HeadsOf(layout, colors).Printed;
}

std::uint32_t Kest_GroupSourceSet(std::uint8_t layout, std::uint32_t group) {
  // Layout 6 maps groups 0, 1, 2 to sets 1, 0, 2; the other layouts map groups 0, 1 and 2 or more
  // to sets 2, 1, 0.
  if (layout == 6) return group == 0 ? 1 : group == 1 ? 0 : 2;
  return group >= 2 ? 0 : group == 1 ? 1 : 2;
}

std::uint8_t Kest_PlaneSourceSets(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors) {
  if (!Kest_HasGroupedRows(mode, layout)) return 0b111;
  const std::uint8_t groups = Kest_PlaneRowGroups(layout, plane, colors);
  std::uint8_t sets = 0;
  // For example, groups 0b011 in a layout other than 6 give sets 2 and 1, i.e. 0b110.
  for (std::uint32_t g = 0; g < 3; ++g)
    if (groups >> g & 1) sets = static_cast<std::uint8_t>(sets | 1u << Kest_GroupSourceSet(layout, g));
  return sets;
}

std::array<GroupLags, kPlaneCount> Kest_RowGroupLags(std::uint8_t layout, std::uint32_t ydpi, ConstParaSpan p,
                                            TestPrintFlags t) {
  std::array<GroupLags, kPlaneCount> lag{};
  // Filled for every plane slot whatever the job's colour count, each group with the offset of its
  // own source set.
  for (std::size_t c = 0; c < lag.size(); ++c)
    for (std::uint32_t h = 0; h < 3; ++h)
      lag[c][h] = Kest_GetColorVOffset(kPlaneColorCode[c], ydpi, p, Kest_GroupSourceSet(layout, h), t);
  return lag;
}

std::uint32_t Kest_GroupRowParts(std::uint8_t mode, std::uint32_t pass) {
  // Mode 6 spends two passes per row part: pass 8 gives 4 parts. Pass 1 gives 0, which is raised
  // to 1.
  const std::uint32_t parts = mode == kModeHighXdpi ? pass / 2 : pass;
  return std::max<std::uint32_t>(parts, 1);
}

std::uint8_t Kest_GroupsReaching(std::uint8_t groups, const GroupLags& lag, std::uint32_t stride,
                                 std::uint32_t parts, std::int64_t phase) {
  // Stride 0 is treated as 1, so every phase collapses to 0.
  const auto n = static_cast<std::int64_t>(std::max<std::uint32_t>(stride, 1));
  std::uint8_t reaching = 0;
  for (std::uint32_t g = 0; g < 3; ++g)
    if ((groups >> g & 1) && TrueMod(phase + lag[g], n) < static_cast<std::int64_t>(parts))
      reaching = static_cast<std::uint8_t>(reaching | 1u << g);
  return reaching;
}

bool Kest_GroupPrintsRow(std::uint8_t groups, const GroupLags& lag, std::uint32_t stride, std::uint32_t parts,
                         std::uint32_t group, std::int64_t row) {
  const auto n = static_cast<std::int64_t>(std::max<std::uint32_t>(stride, 1));
  const std::int64_t phase = TrueMod(row, n);
  const std::uint8_t reaching = Kest_GroupsReaching(groups, lag, stride, parts, phase);
  if (group > 2 || (reaching >> group & 1) == 0) return false;
  const auto count = std::popcount(reaching);
  // Rank is the number of reaching groups below `group`. With reaching 0b101 and group 2, count is
  // 2 and rank is 1, so group 2 takes the odd phases (1, 3) and group 0 the even ones.
  const auto rank = std::popcount(static_cast<std::uint8_t>(reaching & ((1u << group) - 1)));
  return phase % count == rank;
}

std::uint32_t Kest_GroupedPass(std::uint8_t mode, std::uint8_t layout, std::uint32_t colors, std::uint32_t stride,
                               const std::array<GroupLags, kPlaneCount>& lags) {
  const std::uint32_t s = std::max<std::uint32_t>(stride, 1);
  if (mode == kModeHighXdpi) {
    // Each row part takes an even and an odd pass: an even count.
    for (std::uint32_t pass = s + (s & 1); pass < 2 * s; pass += 2)
      if (Covers(layout, colors, s, pass / 2, lags)) return pass;
    return 2 * s;
  }
  // Mode 7 tries s/2 (at least 1) up to s-1, then falls back to s.
  for (std::uint32_t pass = std::max<std::uint32_t>(s / 2, 1); pass < s; ++pass)
    if (Covers(layout, colors, s, pass, lags)) return pass;
  return s;
}

GroupReads Kest_GroupReads(std::uint8_t mode, std::uint8_t layout, std::uint32_t plane, std::uint32_t colors,
                           std::uint32_t group, std::uint32_t pass, std::uint32_t stride, const GroupLags& lag) {
  GroupReads r;
  // Any of these cases leaves All true, so every row is read.
  if (!Kest_HasGroupedRows(mode, layout) || stride == 0 || stride > kMaxStride || pass == 0) return r;
  r.All = false;
  r.Groups = Kest_PlaneRowGroups(layout, plane, colors);
  r.Group = group;
  r.Stride = stride;
  r.Parts = Kest_GroupRowParts(mode, pass);
  r.Lag = lag;
  return r;
}

bool Kest_GroupReadsRow(const GroupReads& r, std::uint64_t index) {
  if (r.All) return true;
  if (r.Group > 2 || (r.Groups >> r.Group & 1) == 0) return false;
  // Same test Kest_GroupsReaching applies to this group, since ((index - lag) + lag) mod stride is
  // index mod stride; it is a cheap early reject.
  if (index % r.Stride >= r.Parts) return false;
  // The index less the group's delay is the raster row Kest_GroupPrintsRow expects.
  return Kest_GroupPrintsRow(r.Groups, r.Lag, r.Stride, r.Parts, r.Group,
                             static_cast<std::int64_t>(index) - r.Lag[r.Group]);
}

}  // namespace palvor::engine
