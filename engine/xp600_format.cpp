// The seven XP600 formatter variants as slot lists: which slots a call
// formats, from which plane, at which source row offset and with which
// nozzle range, and whether the variant's requirement holds. The cores in
// xp600_format_core.cpp turn a slot list into head data.
#include "engine/xp600_format.h"

#include <algorithm>

#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "link/printer_para.h"

namespace palvor::engine {

namespace {

// Both tables are indexed by NozzleShare & 3. In each column the two values add to 180, for
// example share 2 gives 135 and 45. kShareFirst becomes the Color variant's NozzleFirst, and
// kShareRows becomes the White variant's NozzleEnd.
constexpr std::array<std::uint32_t, 4> kShareFirst = {0, 90, 135, 120};  // colour head's first nozzle
constexpr std::array<std::uint32_t, 4> kShareRows = {180, 90, 45, 60};    // white head's rows

// The plane whose RowMapA entry is channel r, searched over the planes the
// job has (at most six); none when no entry matches.
const FmtPlane* LookUp(const SixPlanes& planes, const FmtInfo& fmt, std::uint32_t r, std::uint32_t limit) {
  // The search is capped by the job's colour count, by the six entries of planes, and by the
  // caller's limit. For example, Colors 8 with limit 4 searches only RowMapA[0..3]. When several
  // entries equal r, the first matching plane wins.
  const std::uint32_t count = std::min<std::uint32_t>({fmt.Colors, 6, limit});
  for (std::uint32_t i = 0; i < count; ++i)
    if (fmt.RowMapA[i] == r) return &planes[i];
  return nullptr;
}

// A slot past the twelve places of job.Slots is dropped without notice. The defaults a = 0 and e =
// 180 give the full nozzle range.
void Add(FmtJob& job, std::uint32_t slot, FmtPlane plane, std::uint32_t rowOffset, std::uint32_t a = 0,
         std::uint32_t e = 180) {
  if (job.Count >= job.Slots.size()) return;
  job.Slots[job.Count++] = FmtSlot{slot, plane, rowOffset, a, e};
}

// Slots first..first+5 with planes looked up in RowMapA.
void AddLookedUp(FmtJob& job, const SixPlanes& planes, const FmtInfo& fmt, std::uint32_t first,
                 std::uint32_t rowOffset, std::uint32_t a = 0, std::uint32_t limit = 6) {
  // Every caller passes a first that is a multiple of 8 (0, 8, 16 or 24), so slot s asks for
  // channel s - first. For example, first 16 gives slots 16..21 for channels 0..5. A slot whose
  // channel has no plane is left out.
  for (std::uint32_t s = first; s < first + 6; ++s)
    if (const FmtPlane* plane = LookUp(planes, fmt, s % 8, limit)) Add(job, s, *plane, rowOffset, a);
}

// The raw layout nibble counts only outside a test print. During a test print, every Raw test is
// false.
bool Raw(const FormatEnv& env, std::uint8_t layout) { return !env.TestPrint && env.RawLayout == layout; }

}  // namespace

// Run only reports whether the variant's requirement held. A variant may set it true yet add no
// slots for some head values, for example Normal with head 4 or more.
FmtJob Kest_FormatSlots(FmtVariant v, const SixPlanes& planes, FmtPlane a, FmtPlane b, const FmtInfo& fmt,
                        const FormatEnv& env, std::uint32_t head) {
  FmtJob job;
  // NozzleShare holds bits 4-5, but the mask keeps the kShare* indexes below 4 whatever value the
  // env carries.
  const std::uint8_t share = env.NozzleShare & 3;
  switch (v) {
    // Head h takes slots kFirst[h]..+5 at row offset kOffset[h]. For example, head 1 takes slots
    // 16..21 reading from row 540.
    case FmtVariant::Normal: {
      static constexpr std::array<std::uint32_t, 4> kFirst = {8, 16, 24, 0};
      static constexpr std::array<std::uint32_t, 4> kOffset = {360, 540, 0, 180};
      job.Run = true;
      if (head < 4) AddLookedUp(job, planes, fmt, kFirst[head], kOffset[head]);
      break;
    }
    case FmtVariant::OneHeadThree:
      job.Run = true;
      // With raw layout 6, only heads 0 and 1 get slots. Otherwise head 1 reads from row 360 and
      // head 2 from row 0, and every other head value (0, or 3 and up) takes slots 8..13 at row
      // 180.
      if (Raw(env, 6)) {
        if (head == 0) AddLookedUp(job, planes, fmt, 8, 0);
        if (head == 1) AddLookedUp(job, planes, fmt, 16, 180);
      } else if (head == 1) {
        AddLookedUp(job, planes, fmt, 16, 360);
      } else if (head == 2) {
        AddLookedUp(job, planes, fmt, 0, 0);
      } else {
        AddLookedUp(job, planes, fmt, 8, 180);
      }
      break;
    case FmtVariant::White: {
      // Raw layout 12 lowers the colour requirement from 8 to 6.
      job.Run = fmt.Colors >= (Raw(env, 12) ? 6 : 8);
      if (!job.Run) break;
      const std::uint32_t offset = Raw(env, 9) ? 360 : 0;
      // The nozzle end is the full 180 rows under raw layout 9 or a test print. Otherwise it comes
      // from the share table, for example 90 for share 1.
      const std::uint32_t rows = (Raw(env, 9) || env.TestPrint) ? 180 : kShareRows[share];
      for (std::uint32_t s = 16; s <= 21; ++s)
        if (fmt.RowTypeA[21 - s] != 10) Add(job, s, s <= 18 ? b : a, offset, 0, rows);
      break;
    }
    // The head argument is ignored here. Slots 8..13 always read from row 180, with b for 8-10 and
    // a for 11-13.
    case FmtVariant::Cwc:
      job.Run = fmt.Colors >= 7;
      if (!job.Run) break;
      for (std::uint32_t s = 8; s <= 13; ++s) Add(job, s, s <= 10 ? b : a, 180);
      break;
    case FmtVariant::DualW:
      job.Run = fmt.Colors >= 7;
      if (!job.Run) break;
      for (std::uint32_t s = 0; s < 6; ++s) {
        // Head 0 fills slots 16..21 from plane a at row 360. Any other head fills slots 8..13 from
        // plane b at row 180.
        if (head == 0)
          Add(job, 16 + s, a, 360);
        else
          Add(job, 8 + s, b, 180);
      }
      break;
    case FmtVariant::Color:
      job.Run = fmt.LayerRound == 1;
      if (!job.Run) break;
      // Layout code 12 limits the lookup to the first four planes. A test print always starts at
      // nozzle 0, whatever the share.
      AddLookedUp(job, planes, fmt, 8, 0, env.TestPrint ? 0 : kShareFirst[share], env.LayoutCode == 12 ? 4 : 6);
      break;
    case FmtVariant::V: {
      job.Run = fmt.Colors >= (Raw(env, 12) ? 8 : 10);
      if (!job.Run) break;
      // For head 2, s runs over 24..29 and s % 8 gives 0..5, so slot 24 checks RowTypeB[5]. Plane
      // b is used only for slots 0-2, which only other heads reach.
      const std::uint32_t first = head == 2 ? 24 : 0;
      for (std::uint32_t s = first; s < first + 6; ++s)
        if (fmt.RowTypeB[5 - s % 8] != 10) Add(job, s, s <= 2 ? b : a, 0);
      break;
    }
  }
  return job;
}

FormatCalls Kest_LayoutFormatCalls(std::uint8_t layout) {
  using V = FmtVariant;
  using R = FormatCall::Rounds;
  // Bit L set means the call runs in white mode L. For example, 0b10011 has bits 0, 1 and 4.
  constexpr std::uint8_t kModes014 = 0b10011;     // white modes 0, 1, 4
  constexpr std::uint8_t kModes024 = 0b10101;     // 0, 2, 4
  constexpr std::uint8_t kModes0145 = 0b110011;   // 0, 1, 4, 5
  constexpr std::uint8_t kModes035 = 0b101001;    // 0, 3, 5
  constexpr std::uint8_t kModes0246 = 0b1010101;  // 0, 2, 4, 6
  constexpr std::uint8_t kModes0356 = 0b1101001;  // 0, 3, 5, 6
  switch (layout) {
    case 0: case 5:
      // Fields go in FormatCall's order: variant, head, Out, Pair, A, B, modes, rounds. For
      // example, {V::Normal, 2, 2, 2} writes head buffer 2 and extents pair 2.
      return {{{{V::Normal, 0, 0, 0}, {V::Normal, 1, 1, 1}, {V::Normal, 2, 2, 2}, {V::Normal, 3, 3, 3}}}, 4};
    case 6:
      return {{{{V::OneHeadThree, 0, 0, 0}, {V::OneHeadThree, 1, 1, 1}}}, 2};
    case 8:
      // Here the third call passes head 2 but writes buffer 3.
      return {{{{V::OneHeadThree, 0, 0, 0}, {V::OneHeadThree, 1, 1, 1}, {V::OneHeadThree, 2, 3, 2}}}, 3};
    case 9:
      return {{{{V::White, 0, 1, 0, 6, 7, kModes014},
                {V::OneHeadThree, 1, 0, 1, 0, 0, kModes024},
                {V::OneHeadThree, 2, 3, 2, 0, 0, kModes024}}}, 3};
    case 10:
      return {{{{V::DualW, 0, 0, 0, 6, 7, kModes014},
                {V::DualW, 1, 1, 1, 6, 7, kModes014},
                {V::OneHeadThree, 2, 3, 2, 0, 0, kModes024}}}, 3};
    case 11:
      // The head argument and the output buffer differ here: head 1 writes buffer 1 into pair 0,
      // and the Cwc call writes buffer 0 into pair 1, reading colours 6 and 7.
      return {{{{V::OneHeadThree, 1, 1, 0}, {V::Cwc, 0, 0, 1, 6, 7}, {V::OneHeadThree, 2, 3, 2}}}, 3};
    case 4:
      return {{{{V::Color, 1, 0, 1, 0, 0, kModes0246, R::First},
                {V::White, 0, 1, 0, 6, 7, kModes0145, R::White},
                {V::V, 3, 3, 3, 8, 9, kModes0356, R::Varnish}}}, 3};
    // This layout differs from layout 4 in the colours it reads (4/5 white, 6/7 varnish) and in
    // the Color and varnish mode masks.
    case 12:
      return {{{{V::Color, 1, 0, 1, 0, 0, kModes024, R::First},
                {V::White, 0, 1, 0, 4, 5, kModes0145, R::White},
                {V::V, 3, 3, 3, 6, 7, kModes035, R::Varnish}}}, 3};
    default:
      // An unknown layout gets Count 0, so the pass loop makes no formatter calls.
      return {};
  }
}

FormatEnv Kest_JobFormatEnv(std::uint32_t dir) {
  FormatEnv env;
  const link::ConstParaSpan p(link::gPrinterPara);
  const TestPrintFlags t = CurrentTestPrint();
  env.XDPI = gJobProp.XDPI;
  env.RawLayout = Kest_GetLayoutNibble(p);
  env.LayoutCode = Kest_GetHeadType(p, t);
  env.NozzleShare = static_cast<std::uint8_t>((p[link::para_off::kBaseDpiSel] >> 4) & 3);
  env.TestPrint = t.Printing;
  // Offsets are computed for all 32 slots for this direction, whether or not a variant uses them.
  for (std::uint32_t s = 0; s < env.SlotOffset.size(); ++s) env.SlotOffset[s] = Kest_GetSlotOffset(s, env.XDPI, dir);
  return env;
}

FmtPlane Kest_JobPassPlane(std::uint32_t colour) {
  // An empty plane results when buffers are unallocated, the colour is out of range or the colour
  // has no buffer. An empty plane makes every row read 0.
  if (!gJobBuffers.Allocated || colour >= kPlaneCount || !gJobBuffers.PassBuf[colour]) return {};
  return {gJobBuffers.PassBuf[colour], static_cast<std::size_t>(gJobBuffers.Plan.PassBytes)};
}

SixPlanes Kest_JobSixPlanes() {
  // Index i here is the plane LookUp returns for RowMapA entry i.
  return {Kest_JobPassPlane(3), Kest_JobPassPlane(2), Kest_JobPassPlane(1),
          Kest_JobPassPlane(0), Kest_JobPassPlane(4), Kest_JobPassPlane(5)};
}

void Kest_FormatProcessXP600_Normal(const SixPlanes& planes, std::span<std::uint8_t> out, const FmtInfo& fmt,
                                    const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                    std::uint32_t head) {
  Kest_FormatRun(Kest_FormatSlots(FmtVariant::Normal, planes, {}, {}, fmt, env, head), out, fmt, env, first, last);
}

void Kest_FormatProcess_XP600_OneHead_Three(const SixPlanes& planes, std::span<std::uint8_t> out,
                                            const FmtInfo& fmt, const FormatEnv& env, std::uint32_t& first,
                                            std::uint32_t& last, std::uint32_t head) {
  Kest_FormatRun(Kest_FormatSlots(FmtVariant::OneHeadThree, planes, {}, {}, fmt, env, head), out, fmt, env, first,
                 last);
}

void Kest_FormatProcessXP600_color(const SixPlanes& planes, std::span<std::uint8_t> out, const FmtInfo& fmt,
                                   const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                   std::uint32_t head) {
  Kest_FormatRun(Kest_FormatSlots(FmtVariant::Color, planes, {}, {}, fmt, env, head), out, fmt, env, first, last);
}

void Kest_FormatProcessXP600_White(FmtPlane a, FmtPlane b, std::span<std::uint8_t> out, const FmtInfo& fmt,
                                   const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                   std::uint32_t head) {
  // White and V read only planes a and b, so the six planes are passed empty.
  Kest_FormatRun(Kest_FormatSlots(FmtVariant::White, {}, a, b, fmt, env, head), out, fmt, env, first, last);
}

void Kest_FormatProcessXP600_V(FmtPlane a, FmtPlane b, std::span<std::uint8_t> out, const FmtInfo& fmt,
                               const FormatEnv& env, std::uint32_t& first, std::uint32_t& last, std::uint32_t head) {
  Kest_FormatRun(Kest_FormatSlots(FmtVariant::V, {}, a, b, fmt, env, head), out, fmt, env, first, last);
}

void Kest_FormatProcess_XP600_OneHead_White_CWC(const SixPlanes& planes, FmtPlane c6, FmtPlane c7,
                                                std::span<std::uint8_t> out, const FmtInfo& fmt,
                                                const FormatEnv& env, std::uint32_t& first, std::uint32_t& last) {
  // The Cwc slot list does not depend on the head, so 0 is passed.
  Kest_FormatRun(Kest_FormatSlots(FmtVariant::Cwc, planes, c6, c7, fmt, env, 0), out, fmt, env, first, last);
}

void Kest_FormatProcess_XP600_OneHead_White_DualW(const SixPlanes& planes, FmtPlane c6, FmtPlane c7,
                                                  std::span<std::uint8_t> out, const FmtInfo& fmt,
                                                  const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                                  std::uint32_t head) {
  Kest_FormatRun(Kest_FormatSlots(FmtVariant::DualW, planes, c6, c7, fmt, env, head), out, fmt, env, first, last);
}

}  // namespace palvor::engine
