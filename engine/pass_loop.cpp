// The pass loop: for every layer round of a pass (the last one feeds the
// media), split the pass, format each head by the head layout and the white
// mode, set the lamps and extents, and build the swath. Numbered comments
// follow steps 8 and 10-12 of PrintALine.
#include <algorithm>
#include <array>

#include "engine/driver_jobparts.h"
#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/line_intake.h"
#include "engine/pass_info.h"
#include "engine/pass_splitter.h"
#include "engine/swath_build.h"
#include "engine/xp600_format.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "platform/trace.h"

namespace palvor::engine {
namespace {

using platform::TraceOut;

constexpr std::size_t kLampByte = 0xE1;
constexpr std::uint8_t kFirstDir = 0;
constexpr std::uint8_t kTestPatternReverse = 19;

bool In(std::uint8_t l, std::initializer_list<std::uint8_t> set) {
  return std::find(set.begin(), set.end(), l) != set.end();
}

struct Outputs {
  std::array<std::span<std::uint8_t>, 4> O{};
  std::array<Extents, 4> Pair{};
  std::array<bool, 4> Formatted{};  // handed to a formatter, which clears it itself
};

// Gives each slot the splitter's blank-row marks of the pass buffer it reads,
// where the rows are the formatter's rows.
void AttachBlankRows(FmtJob& job, const FmtInfo& f) {
  if (f.LineStride != gPassInfo.bytesperline) return;
  for (std::uint32_t i = 0; i < job.Count; ++i) {
    FmtSlot& s = job.Slots[i];
    for (std::uint32_t c = 0; c < kPlaneCount; ++c)
      if (!s.Plane.empty() && gJobBuffers.PassBuf[c] == s.Plane.data()) s.Blank = Kest_JobPassBlankRows(c);
  }
}

// The formatter calls of one layer round by head layout and white mode L.
void FormatHeads(std::uint8_t layout, std::uint8_t L, const FormatEnv& env, Outputs& out) {
  using R = FormatCall::Rounds;
  const SixPlanes six = Kest_JobSixPlanes();
  const FmtInfo& f = gFmtInfo;
  const FormatCalls calls = Kest_LayoutFormatCalls(layout);
  for (std::uint32_t i = 0; i < calls.Count; ++i) {
    const FormatCall& c = calls.Calls[i];
    if ((c.WhiteModes >> L & 1) == 0) continue;
    if (c.InRounds == R::First && f.LayerRound != 1) continue;
    if (c.InRounds == R::White && f.LayerRound > f.WhiteLayers) continue;
    if (c.InRounds == R::Varnish && f.LayerRound > f.VarnishLayers) continue;
    out.Formatted[c.Out] = true;
    Extents& e = out.Pair[c.Pair];
    FmtJob job = Kest_FormatSlots(c.Variant, six, Kest_JobPassPlane(c.A), Kest_JobPassPlane(c.B), f, env, c.Head);
    AttachBlankRows(job, f);
    Kest_FormatRun(job, out.O[c.Out], f, env, e.First, e.Last);
  }
}

// Step 11.9: job extents across the job's swaths.
void KeepJobExtents(Extents& x) {
  if (gExtentState == 0) {
    if (x.Last != 0) {
      gExtentFirst = x.First;
      gExtentLast = x.Last;
      gExtentState = 1;
    }
  } else if (gExtentState == 1) {
    if (x.Last != 0) {
      gExtentFirst = std::min(gExtentFirst, x.First);
      gExtentLast = std::max(gExtentLast, x.Last);
    }
  } else if (gExtentLast == 0) {
    gExtentFirst = x.First;
    gExtentLast = x.Last;
  } else {
    if (x.Last != 0) {
      x.First = std::min(x.First, gExtentFirst);
      x.Last = std::max(x.Last, gExtentLast);
    } else {
      x = Extents{gExtentFirst, gExtentLast};
    }
    gExtentFirst = x.First;
    gExtentLast = x.Last;
  }
}

}  // namespace

Extents Kest_PassExtents(const std::array<Extents, 4>& pairs) {
  Extents x;
  for (const Extents& e : pairs) {
    x.First = std::min(x.First, e.First);
    x.Last = std::max(x.Last, e.Last);
  }
  x.First &= ~15u;
  if (x.Last != 0) x.Last = (x.Last + 16) & ~15u;
  return x;
}

bool Kest_RunPass() {
  const link::ConstParaSpan p(link::gPrinterPara);
  const TestPrintFlags t = CurrentTestPrint();
  const std::uint8_t layout = Kest_GetHeadType(p, t);
  // 8.
  const std::uint32_t rounds = t.Printing ? 1 : std::max<std::uint32_t>({gFmtInfo.WhiteLayers, gFmtInfo.VarnishLayers, 1});
  const std::uint8_t L = Kest_WhiteMode(p[link::para_off::kOutputMode]);
  // 10.
  gPassInfo.LinesInSwath = 0;
  Kest_ClearHoldPositions(gSwathHold);
  const SlotContext ctx{Kest_GetVsdIndex(gJobRecord, gJobProp), gPrintSliceNum};
  Kest_BuildByteOffsetTable(gJobProp, p, ctx);
  TraceOut("API_PrintALine size:%d curline:%d gTotalLines:%d line:%d collet:%d gLineInPtr:%d\n",
           static_cast<int>(gLineStride), static_cast<int>(gPassSeq), static_cast<int>(gTotalLines),
           static_cast<int>(gPassInfo.LinesPerPass), static_cast<int>(gColorIndex), static_cast<int>(gLineInPtr));
  const std::uint8_t code = p[link::para_off::kPrintDir];
  for (std::uint32_t r = rounds; r >= 1; --r) {
    // 11.1
    gPassInfo.DirMode = r == 1 ? 2 : 0;
    gFmtInfo.LayerRound = r;
    // 11.2 Under code 11 the direction alternates by swath, and a pass's
    // layer rounds all run the way of its last one.
    std::uint8_t dir = 1;
    if (t.Printing) {
      dir = t.Pattern == kTestPatternReverse ? 1 : kFirstDir;
    } else if (code == kDirCodeAlternate) {
      dir = static_cast<std::uint8_t>(gSwathHold.SwathCount & 1);
    } else if (code == kDirCodeForward) {
      dir = 0;
    }
    gPassInfo.Dir = dir;
    gPassInfo.EmptyPass = 0;
    gPassInfo.SubPass = 0;
    // 11.3
    Kest_PassProcess();
    if (gPassInfo.PrintMode == kModeHighXdpi || gPassInfo.PrintMode == kModeHighYdpi) {
      for (std::uint8_t sub : {1, 2}) {
        gPassInfo.SubPass = sub;
        Kest_PassProcess();
      }
    }
    // 11.4
    const std::uint32_t feed = r == 1 ? Kest_CalcFeed() : 0;
    // 11.5
    Outputs out;
    const auto outBytes = static_cast<std::size_t>(std::min<std::uint64_t>(gFmtInfo.OutSize, gJobBuffers.Plan.OutSize));
    for (std::size_t h = 0; h < 4; ++h) {
      if (gJobBuffers.OutBuf[h] == nullptr) continue;
      out.O[h] = {gJobBuffers.OutBuf[h], outBytes};
    }
    gFmtInfo.SwathDir = dir;
    // 11.6 A formatter clears its whole head buffer first; the heads no
    // formatter wrote are cleared here.
    if (gPassInfo.EmptyPass == 0) FormatHeads(layout, L, Kest_JobFormatEnv(dir), out);
    for (std::size_t h = 0; h < 4; ++h)
      if (!out.Formatted[h]) std::fill(out.O[h].begin(), out.O[h].end(), 0);
    // 11.7
    if (out.Pair[0].Last != 0 || out.Pair[1].Last != 0) {
      gFmtInfo.m_lampUV = static_cast<std::uint16_t>((gFmtInfo.m_lampUV & ~0x0Fu) | (p[kLampByte] & 0x0F));
    }
    // 11.8
    Extents x = Kest_PassExtents(out.Pair);
    // 11.9
    const bool whiteLayouts = (layout == 4 && gJobProp.Colors >= 9) || (layout == 12 && gJobProp.Colors >= 7);
    if (!t.Printing && whiteLayouts && In(L, {0, 3, 5, 6})) {
      if (out.Pair[3].Last != 0) {
        gFmtInfo.m_lampUV = static_cast<std::uint16_t>(gFmtInfo.m_lampUV & ~0x30u);
        const std::uint8_t bits = (p[link::para_off::kOutputMode] >> 3) & 7;
        if (bits != 1 && bits != 2 && bits != 3)
          gFmtInfo.m_lampUV = static_cast<std::uint16_t>(gFmtInfo.m_lampUV | (p[kLampByte] & 0x30));
      }
      KeepJobExtents(x);
    } else if (!t.Printing && layout == 6) {
      KeepJobExtents(x);
    }
    // 11.10
    SwathArgs a;
    for (std::size_t h = 0; h < 4; ++h) a.Heads[h] = out.O[h];
    a.Dir = dir;
    a.First = x.First;
    a.Last = x.Last;
    a.SliceNum = gPrintSliceNum;
    a.Feed = feed;
    a.DirMode = gPassInfo.DirMode;
    a.Lamp = gFmtInfo.m_lampUV;
    if (Kest_BuildSwath(a, Kest_JobSwathEnv(), gSwathHold, link::pLink) != 1) return false;
  }
  // 12.
  gPassInfo.LinesPerPass = Kest_GetLinesPerPass(gPassInfo.SoftLines, gPassInfo.YDPI);
  Kest_DropFifoRows(gPassInfo.LinesPerPass);
  return true;
}

}  // namespace palvor::engine
