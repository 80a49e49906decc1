// The fifteen splitters. Each one states, per colour, its row start, source
// set, row group, zero rows, mask and pick, whether it tests for an empty pass,
// and the feed after the pass; the common row loop does the rest.
//
// Colours past a splitter's own range are split like its last colour, each
// from its own source buffer into its own pass buffer, so that no plane of a
// job goes unprinted. Mode-6 feeds follow the row starts (F + q(n+1) - q(n)),
// so that every row is fed exactly as far as the next pass's rows begin. The
// layouts whose heads stand at different heights print modes 6 and 7 through
// one grouped splitter (row_groups.h).
#include <algorithm>

#include "engine/pass_splitter.h"
#include "engine/pass_splitter_rules.h"
#include "engine/job_rules.h"
#include "engine/row_groups.h"

namespace palvor::engine {

namespace {

using split::ColourRule;
using split::kGroupRows;
using split::Pick;

struct Terms {
  std::uint32_t n = 0;
  std::uint32_t P = 1;
  std::uint32_t p = 0;
  std::int64_t R = 0;
  std::int64_t S = 0;
  std::int64_t s = 0;
  std::int64_t F = 0;
  std::uint8_t level = 0;
};

Terms TermsOf(const SplitEnv& env, const PassInfo& info, std::uint32_t n) {
  Terms t;
  t.n = n;
  t.P = info.Pass ? info.Pass : 1;
  t.p = n % t.P;
  t.R = info.BaseDpi;
  t.S = info.SoftLines;
  t.s = env.Soften.SoftRows;
  const std::uint32_t nozzleDpi = info.NozzleDpi ? info.NozzleDpi : 180;
  t.F = static_cast<std::int64_t>(std::uint64_t{info.YDPI} * info.SoftLines / nozzleDpi);
  t.level = info.SoftenLevel & 3;
  return t;
}

std::uint32_t Feed(std::int64_t v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

// Runs the colours 0..Colors-1; rule(model, rule) fills the rule of colour
// `model` (the colour itself, or the splitter's last served colour) and
// returns false to leave the colour unwritten. With emptyTest the call first
// sets EmptyPass and writes nothing when every row it would read is blank.
template <class RuleOf>
void RunSplit(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t p, std::uint32_t served,
              bool emptyTest, RuleOf ruleOf) {
  const std::uint32_t colors = std::min<std::uint32_t>(info.Colors, kPlaneCount);
  std::array<ColourRule, kPlaneCount> rules{};
  std::array<bool, kPlaneCount> run{};
  for (std::uint32_t c = 0; c < colors; ++c) {
    ColourRule& r = rules[c];
    std::size_t set = 0;
    run[c] = ruleOf(std::min(c, served - 1), r, set);
    r.Src = bufs.Src[set][c];
    r.Dst = bufs.Pass[c];
    r.Blank = bufs.Blank[c];
  }
  if (emptyTest) {
    info.EmptyPass = 1;
    for (std::uint32_t c = 0; c < colors && info.EmptyPass; ++c)
      if (run[c] && !split::RowsBlank(rules[c], env, info)) info.EmptyPass = 0;
    if (info.EmptyPass) return;
  }
  for (std::uint32_t c = 0; c < colors; ++c)
    if (run[c]) split::RunColour(rules[c], env, info, p);
}

std::uint32_t HighResFeed(const Terms& t) { return Feed(t.p == t.P - 1 ? t.F + t.P - 1 : t.F - 1); }

void HighRes(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t n, bool reverse) {
  const Terms t = TermsOf(env, info, n);
  RunSplit(bufs, env, info, t.p, reverse ? 10 : kPlaneCount, true, [&](std::uint32_t, ColourRule& r, std::size_t&) {
    r.Q = t.P - 1 - t.p;
    r.Masked = r.Rotated = true;
    r.Reverse = reverse;
    // The nozzle rows below the band print nothing, in either row order (the
    // reversed rows hold them last); unfeathered, nothing else clears them.
    if (reverse)
      r.ZeroFrom = t.S * t.P + t.s;
    else
      r.ZeroRows = t.R - (t.S * t.P + t.s);
    return true;
  });
  info.FeedLines = HighResFeed(t);
}

void HighSpeed(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t n, bool reverse) {
  const Terms t = TermsOf(env, info, n);
  const std::uint32_t H = std::max<std::uint32_t>(t.P / 2, 1);
  const std::uint32_t h = n % H;
  RunSplit(bufs, env, info, t.p, reverse ? 10 : kPlaneCount, true, [&](std::uint32_t, ColourRule& r, std::size_t&) {
    r.Q = H - 1 - h;
    r.PickKind = t.p < t.P / 2 ? Pick::Even : Pick::Odd;
    r.Reverse = reverse;
    if (t.level == 3) {
      if (reverse)
        r.ZeroFrom = t.S * t.P;
      else
        r.ZeroRows = t.R - t.S * t.P;
    } else {
      r.Masked = r.Rotated = true;
    }
    return true;
  });
  info.FeedLines = Feed(h == H - 1 ? t.F + H - 1 : t.F - 1);
}

// Mode 7: the feed follows the row start p.
std::uint32_t HighYdpiFeed(const Terms& t) { return Feed(t.p == t.P - 1 ? t.F - t.P + 1 : t.F + 1); }

void HighYdpiRule(const Terms& t, ColourRule& r, std::uint32_t q, std::uint8_t group) {
  r.Q = q;
  r.GroupRow = group * kGroupRows;
  r.ZeroRows = t.R - (t.S * t.P + t.s);
  r.Masked = true;
}

// Mode 6: the feed follows the row start: F + q(n+1) - q(n), with q(n) the
// part of the row start that moves with the pass.
std::uint32_t HighXdpiFeed(const Terms& t, bool halved) {
  const std::uint32_t next = (t.p + 1) % t.P;
  const std::int64_t q0 = halved ? t.p / 2 : t.p;
  const std::int64_t q1 = halved ? next / 2 : next;
  return Feed(t.F + q1 - q0);
}

void HighXdpiRule(const Terms& t, ColourRule& r, std::uint32_t q, std::uint8_t group, bool odd) {
  r.Q = q;
  r.GroupRow = group * kGroupRows;
  r.Masked = true;
  r.PickKind = odd ? Pick::HalfOdd : Pick::HalfEven;
  // Unfeathered, the rows beyond the S x Pass rows of the band stay clear:
  // where Pass does not divide 180 (8 or 16 passes) the next pass on the same
  // phase prints them, and printing them here too would double them.
  if (t.level == 3) r.ZeroRows = t.R - t.S * t.P;
}

// The grouped layouts in modes 6 and 7 (row_groups.h): every row group reads
// at the pass's own row start, for nozzle j the raster row its head's height
// puts under that nozzle; a plane is written only into the row groups whose
// heads print it, and where several of them reach the pass's rows, one writes
// them and the others clear theirs. The feed follows the row start.
void GroupedSplit(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t n, bool highX) {
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = std::min<std::uint8_t>(info.SubPass, 2);
  const std::uint32_t nozzleDpi = info.NozzleDpi ? info.NozzleDpi : 180;
  const std::uint32_t stride = std::max<std::uint32_t>(info.YDPI / nozzleDpi, 1);
  const std::uint8_t mode = highX ? kModeHighXdpi : kModeHighYdpi;
  const std::uint32_t parts = Kest_GroupRowParts(mode, t.P);
  const std::uint32_t q = highX ? t.p / 2 : t.p;
  const auto groups = Kest_LayoutRowGroups(env.Layout, info.Colors);
  RunSplit(bufs, env, info, t.p, kPlaneCount, false, [&](std::uint32_t c, ColourRule& r, std::size_t& set) {
    if ((groups[c] >> sub & 1) == 0) return false;  // no head of this row group prints the plane
    if (highX) {
      HighXdpiRule(t, r, q, sub, (n & 1) != 0);
    } else {
      HighYdpiRule(t, r, q, sub);
    }
    // Every nozzle row of the call lies on one raster phase: the group prints
    // all of them, or another group that reaches the phase does.
    const std::int64_t row = std::int64_t{n} * t.F + q - env.RowGroupLag[c][sub];
    if (!Kest_GroupPrintsRow(groups[c], env.RowGroupLag[c], stride, parts, sub, row)) r.ZeroRows = t.R;
    set = Kest_GroupSourceSet(env.Layout, sub);
    return true;
  });
  info.FeedLines = highX ? HighXdpiFeed(t, true) : HighYdpiFeed(t);
}

}  // namespace

void KestTrue1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t n) {
  const Terms t = TermsOf(env, info, n);
  RunSplit(bufs, env, info, t.p, kPlaneCount, false, [](std::uint32_t, ColourRule&, std::size_t&) { return true; });
  info.FeedLines = Feed(t.R);
}

void Kest_HighResolutionTrue1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                         std::uint32_t n) {
  HighRes(bufs, env, info, n, false);
}

void Kest_HighResolutionTrue1PassProcessReverse(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                std::uint32_t n) {
  HighRes(bufs, env, info, n, true);
}

void Kest_HighResolutionTruePass2Process(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                         std::uint32_t n) {
  const Terms t = TermsOf(env, info, n);
  RunSplit(bufs, env, info, t.p, 6, false, [&](std::uint32_t, ColourRule& r, std::size_t&) {
    r.Q = t.p / 2;
    if (t.level == 3) {
      r.ZeroRows = t.R - (t.S * t.P + 1);
    } else {
      r.ZeroRows = t.R - (t.S * t.P + t.s + 1);
      r.Masked = true;
    }
    return true;
  });
  info.FeedLines = Feed(t.F + (n & 1));
}

void Kest_HighSpeedTrue1PassProcess_BJ(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                       std::uint32_t n) {
  HighSpeed(bufs, env, info, n, false);
}

void Kest_HighSpeedTrue1PassProcess_BJReverse(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                              std::uint32_t n) {
  HighSpeed(bufs, env, info, n, true);
}

void Kest_HighSpeedTrue1PassProcess_BJ_Suz(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                           std::uint32_t n) {
  const Terms t = TermsOf(env, info, n);
  RunSplit(bufs, env, info, t.p, 6, false, [&](std::uint32_t, ColourRule& r, std::size_t&) {
    r.Q = t.p < 28 ? t.p / 4 : 0;
    r.PickKind = Pick::Quarter;
    r.Phase = n & 3;
    if (t.level == 3)
      r.ZeroRows = t.R - (t.S * t.P + 1);
    else
      r.Masked = true;
    return true;
  });
  const bool three = (n & 3) == 3;
  if (static_cast<std::int64_t>(t.p) >= static_cast<std::int64_t>(t.P) - 4)
    info.FeedLines = Feed(three ? t.F - t.P / 4 + 1 : t.F);
  else
    info.FeedLines = Feed(three ? t.F + 1 : t.F);
}

void Kest_HighYDPIResolutionTrue1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                             std::uint32_t n) {
  if (Kest_HasGroupedRows(kModeHighYdpi, env.Layout)) return GroupedSplit(bufs, env, info, n, false);
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = std::min<std::uint8_t>(info.SubPass, 2);
  RunSplit(bufs, env, info, t.p, 6, false, [&](std::uint32_t, ColourRule& r, std::size_t& set) {
    HighYdpiRule(t, r, t.p + (2 - sub) * t.P, sub);
    set = Kest_GroupSourceSet(env.Layout, sub);
    return true;
  });
  info.FeedLines = HighYdpiFeed(t);
}

void Kest_HighYDPIResolutionTrue1PassProcess_OneHead(const SplitBuffers& bufs, const SplitEnv& env,
                                                     PassInfo& info, std::uint32_t n) {
  if (Kest_HasGroupedRows(kModeHighYdpi, env.Layout)) return GroupedSplit(bufs, env, info, n, false);
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = info.SubPass;
  RunSplit(bufs, env, info, t.p, 6, false, [&](std::uint32_t, ColourRule& r, std::size_t& set) {
    if (sub == 1) {
      HighYdpiRule(t, r, t.p, 1);
      set = 0;
    } else {
      HighYdpiRule(t, r, t.p + t.P, 0);
      set = 1;
    }
    return sub <= 1;
  });
  info.FeedLines = HighYdpiFeed(t);
}

void Kest_HighYDPIResolutionTrue1PassProcess_White(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                   std::uint32_t n) {
  if (Kest_HasGroupedRows(kModeHighYdpi, env.Layout)) return GroupedSplit(bufs, env, info, n, false);
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = std::min<std::uint8_t>(info.SubPass, 2);
  const std::uint32_t q = sub == 1 ? t.p : t.p + t.P;
  RunSplit(bufs, env, info, t.p, 7, false, [&](std::uint32_t model, ColourRule& r, std::size_t& set) {
    if (model < 6) {
      HighYdpiRule(t, r, q, sub);
      set = Kest_GroupSourceSet(env.Layout, sub);
      return true;
    }
    HighYdpiRule(t, r, q, 2);
    set = 0;
    return sub == 2;
  });
  info.FeedLines = HighYdpiFeed(t);
}

void Kest_HighYDPIResolutionTrue1PassProcess_CWC(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                 std::uint32_t n) {
  if (Kest_HasGroupedRows(kModeHighYdpi, env.Layout)) return GroupedSplit(bufs, env, info, n, false);
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = std::min<std::uint8_t>(info.SubPass, 2);
  RunSplit(bufs, env, info, t.p, 8, false, [&](std::uint32_t, ColourRule& r, std::size_t& set) {
    HighYdpiRule(t, r, t.p, sub);
    set = Kest_GroupSourceSet(env.Layout, sub);
    return true;
  });
  info.FeedLines = HighYdpiFeed(t);
}

void Kest_HighXDPIResolution1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                         std::uint32_t n) {
  if (Kest_HasGroupedRows(kModeHighXdpi, env.Layout)) return GroupedSplit(bufs, env, info, n, true);
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = std::min<std::uint8_t>(info.SubPass, 2);
  const std::uint32_t extra = sub == 0 ? 0 : sub == 1 ? t.P / 2 : t.P;
  RunSplit(bufs, env, info, t.p, 6, false, [&](std::uint32_t, ColourRule& r, std::size_t& set) {
    HighXdpiRule(t, r, t.p / 2 + extra, sub, (n & 1) != 0);
    set = Kest_GroupSourceSet(env.Layout, sub);
    return true;
  });
  info.FeedLines = HighXdpiFeed(t, true);
}

void Kest_HighXDPIResolution1PassProcess_OneHead(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                 std::uint32_t n) {
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = info.SubPass;
  RunSplit(bufs, env, info, t.p, 6, false, [&](std::uint32_t, ColourRule& r, std::size_t& set) {
    if (sub == 1) {
      HighXdpiRule(t, r, t.p, 1, false);
      set = 0;
    } else {
      HighXdpiRule(t, r, t.p, 0, true);
      set = 1;
    }
    return sub <= 1;
  });
  info.FeedLines = HighXdpiFeed(t, false);
}

void Kest_HighXDPIResolution1PassProcess_White(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                               std::uint32_t n) {
  if (Kest_HasGroupedRows(kModeHighXdpi, env.Layout)) return GroupedSplit(bufs, env, info, n, true);
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = std::min<std::uint8_t>(info.SubPass, 2);
  const std::uint32_t q = t.p / 2 + (sub != 1 ? t.P / 2 : 0);
  RunSplit(bufs, env, info, t.p, 7, false, [&](std::uint32_t model, ColourRule& r, std::size_t& set) {
    HighXdpiRule(t, r, q, model < 6 ? sub : 2, (n & 1) != 0);
    set = model < 6 ? Kest_GroupSourceSet(env.Layout, sub) : 0;
    return true;
  });
  info.FeedLines = HighXdpiFeed(t, true);
}

void Kest_HighXDPIResolution1PassProcess_CWC(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                             std::uint32_t n) {
  if (Kest_HasGroupedRows(kModeHighXdpi, env.Layout)) return GroupedSplit(bufs, env, info, n, true);
  const Terms t = TermsOf(env, info, n);
  const std::uint8_t sub = std::min<std::uint8_t>(info.SubPass, 2);
  RunSplit(bufs, env, info, t.p, 8, false, [&](std::uint32_t, ColourRule& r, std::size_t& set) {
    HighXdpiRule(t, r, t.p / 2, sub, (n & 1) != 0);
    set = Kest_GroupSourceSet(env.Layout, sub);
    return true;
  });
  info.FeedLines = HighXdpiFeed(t, true);
}

}  // namespace palvor::engine
