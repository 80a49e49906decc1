// The row FIFO, the horizontal picks, the common row loop of every splitter
// and the dispatcher. A splitter call is described per colour by a ColourRule
// (source set, row group, row start, line length, zero rows, mask, pick); the
// row loop below runs it with bounds checks on every span.
#include "engine/pass_splitter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/head_geometry.h"
#include "engine/intake_tables.h"
#include "engine/pass_splitter_rules.h"
#include "engine/row_groups.h"
#include "engine/soft_dots.h"
#include "link/printer_para.h"
#include "platform/trace.h"

namespace palvor::engine {

// ---- FIFO ----
std::uint32_t Kest_GetFifoRow(const RowFifo& fifo, std::uint32_t i) {
  // No storage, or an index at or past Count or Capacity, gives kBlankFifoRow, which SourceRow
  // turns into an empty (all-zero) row.
  if (!fifo.Rows || i >= fifo.Count || i >= fifo.Capacity) return kBlankFifoRow;
  return fifo.Rows[i];
}
std::uint32_t Kest_GetFifoRow(std::uint32_t i) { return Kest_GetFifoRow(gRowFifo, i); }

// The n oldest entries are dropped by moving the rest down, e.g. Count 1440 with n 360 moves
// entries 360-1439 to 0-1079; n of Count or more empties the FIFO.
void Kest_DropFifoRows(RowFifo& fifo, std::uint32_t n) {
  if (fifo.Count <= n) {
    fifo.Count = 0;
    return;
  }
  std::memmove(fifo.Rows, fifo.Rows + n, std::size_t{fifo.Count - n} * sizeof(std::uint32_t));
  fifo.Count -= n;
}
void Kest_DropFifoRows(std::uint32_t n) {
  // The trace names the job's pass, the row the pass began at, the rows it
  // drops and the row the next pass begins at.
  const bool moves = gRowFifo.Rows != nullptr && gRowFifo.Count > n;
  // The first row is read before the drop and traced only when entries remain, so Rows[0] after
  // the drop is a live entry.
  const std::uint32_t out = moves ? gRowFifo.Rows[0] : 0;
  Kest_DropFifoRows(gRowFifo, n);
  if (moves)
    platform::TraceOut("swath:%d gLineOutPtr:%d nextlines:%d nextOut:%d\n", static_cast<int>(gPassSeq),
                       static_cast<int>(out), static_cast<int>(n), static_cast<int>(gRowFifo.Rows[0]));
}

// A full FIFO, or one without storage, returns false and the row is not appended.
bool Kest_PushFifoRow(RowFifo& fifo, std::uint32_t row) {
  if (!fifo.Rows || fifo.Count >= fifo.Capacity) return false;
  fifo.Rows[fifo.Count++] = row;
  return true;
}

// ---- Picks ----
namespace {
// A byte holds four 2-bit pixels with pixel 0 in the top bits; Px takes pixel i out and Pack puts
// four back in that order.
constexpr std::uint8_t Px(std::uint8_t v, int i) { return static_cast<std::uint8_t>((v >> (6 - 2 * i)) & 3); }
constexpr std::uint8_t Pack(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) {
  return static_cast<std::uint8_t>(p0 << 6 | p1 << 4 | p2 << 2 | p3);
}
}  // namespace

// Even takes pixels 0 and 2 of a then of b, Odd pixels 1 and 3, so two source bytes make one byte
// at half the horizontal resolution.
std::uint8_t Kest_EvenPixels(std::uint8_t a, std::uint8_t b) { return Pack(Px(a, 0), Px(a, 2), Px(b, 0), Px(b, 2)); }
std::uint8_t Kest_OddPixels(std::uint8_t a, std::uint8_t b) { return Pack(Px(a, 1), Px(a, 3), Px(b, 1), Px(b, 3)); }

// Only the low two bits of phase count: phases 0 and 2 put pixel 2 or 3 of a and b into slots 1
// and 3, phases 1 and 3 put pixel 0 or 1 into slots 0 and 2, leaving the other slots zero.
std::uint8_t Kest_QuarterPixels(std::uint8_t a, std::uint8_t b, std::uint32_t phase) {
  switch (phase & 3) {
    case 0: return Pack(0, Px(a, 2), 0, Px(b, 2)) & 0x33;
    case 1: return Pack(Px(a, 0), 0, Px(b, 0), 0) & 0xCC;
    case 2: return Pack(0, Px(a, 3), 0, Px(b, 3)) & 0x33;
    default: return Pack(Px(a, 1), 0, Px(b, 1), 0) & 0xCC;
  }
}

// ---- The row loop ----
namespace split {

// A nozzle dpi of 0 is taken as 180, so the row index below never divides by zero.
std::uint32_t RowStride(const PassInfo& info) { return info.NozzleDpi ? info.NozzleDpi : 180; }

// The FIFO entry for pass row k is q plus k nozzle pitches of YDPI rows, e.g. YDPI 720, q 1, k 3
// gives 1 + 720 x 3 / 180 = 13.
std::uint32_t SourceRowIndex(const PassInfo& info, std::uint32_t q, std::uint32_t k) {
  return q + static_cast<std::uint32_t>(std::uint64_t{info.YDPI} * k / RowStride(info));
}

// The source row of FIFO entry i: its bytes within the buffer (possibly fewer
// than L, or none for a blank row).
std::span<const std::uint8_t> SourceRow(const SplitEnv& env, std::span<const std::uint8_t> src, std::uint32_t L,
                                        std::uint32_t i) {
  const std::uint32_t m = env.Fifo ? Kest_GetFifoRow(*env.Fifo, i) : kBlankFifoRow;
  if (m == kBlankFifoRow || L == 0) return {};
  // Source rows are L bytes apart; a row starting past the buffer is empty and one that runs past
  // it is cut short.
  const std::uint64_t start = std::uint64_t{m} * L;
  if (start >= src.size()) return {};
  return src.subspan(static_cast<std::size_t>(start), std::min<std::size_t>(L, src.size() - start));
}

namespace {

std::uint8_t PickByte(const ColourRule& c, const SplitEnv& env, std::uint8_t a, std::uint8_t b) {
  switch (c.PickKind) {
    case Pick::Even: return Kest_EvenPixels(a, b);
    case Pick::Odd: return Kest_OddPixels(a, b);
    // The half tables are indexed by a in the low byte and b in the high byte; without a table the
    // computed even or odd pick gives the value instead.
    case Pick::HalfEven: return env.HalfEven ? (*env.HalfEven)[a | b << 8] : Kest_EvenPixels(a, b);
    case Pick::HalfOdd: return env.HalfOdd ? (*env.HalfOdd)[a | b << 8] : Kest_OddPixels(a, b);
    case Pick::Quarter: return Kest_QuarterPixels(a, b, c.Phase);
    case Pick::None: break;
  }
  return a;
}

// Even and odd pixels of a byte pair as straight-line bit operations over
// plain arrays, which the compiler vectorises; the same values as
// Kest_EvenPixels / Kest_OddPixels and the half tables built from them.
inline std::uint8_t EvenOf(std::uint8_t a, std::uint8_t b) {
  // Pixel 0 of a stays in bits 6-7, pixel 2 of a moves to bits 4-5, and pixels 0 and 2 of b go to
  // bits 2-3 and 0-1.
  return static_cast<std::uint8_t>((a & 0xC0) | (a & 0x0C) << 2 | (b & 0xC0) >> 4 | (b & 0x0C) >> 2);
}
inline std::uint8_t OddOf(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>((a & 0x30) << 2 | (a & 0x03) << 4 | (b & 0x30) >> 2 | (b & 0x03));
}

// n bytes of picked pixels from 2n source bytes, ANDed with n mask bytes (none: 0xFF).
template <bool Odd>
void PickRun(std::uint8_t* __restrict out, const std::uint8_t* __restrict s, const std::uint8_t* __restrict m,
             std::size_t n) {
  // The mask pointer is indexed by x within the run, so the caller must keep each run inside one
  // wrap of the mask.
  if (m) {
    for (std::size_t x = 0; x < n; ++x)
      out[x] = static_cast<std::uint8_t>((Odd ? OddOf(s[2 * x], s[2 * x + 1]) : EvenOf(s[2 * x], s[2 * x + 1])) & m[x]);
  } else {
    for (std::size_t x = 0; x < n; ++x)
      out[x] = Odd ? OddOf(s[2 * x], s[2 * x + 1]) : EvenOf(s[2 * x], s[2 * x + 1]);
  }
}

void MaskRun(std::uint8_t* __restrict out, const std::uint8_t* __restrict s, const std::uint8_t* __restrict m,
             std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) out[x] = static_cast<std::uint8_t>(s[x] & m[x]);
}

// The common case of a whole source row and an even/odd or no pick: runs of
// bytes between the wraps of the mask. False when the row needs the general loop.
bool WriteRowFast(const ColourRule& c, std::span<const std::uint8_t> row, const std::uint8_t* mask,
                  std::uint32_t maskWidth, std::uint32_t maskStart, std::uint8_t* out, std::uint32_t B) {
  if (row.empty()) {
    // A blank row: every pick of zero bytes is zero, whatever the mask.
    std::memset(out, 0, B);
    return true;
  }
  const Pick k = c.PickKind;
  const bool wide = k != Pick::None;
  // Quarter picks, rows shorter than the bytes the pick reads (2B for picks, B without) and a mask
  // with no width or a start past it go to the general loop.
  if (k == Pick::Quarter || row.size() < (wide ? std::size_t{2} * B : B)) return false;
  if (mask && (maskWidth == 0 || maskStart >= maskWidth)) return false;
  const bool odd = k == Pick::Odd || k == Pick::HalfOdd;
  const std::uint8_t* s = row.data();
  std::uint32_t x = 0;
  std::uint32_t mi = maskStart;
  while (x < B) {
    // Each run ends where the mask wraps, e.g. width 900, start 850, B 1000 gives runs of 50, 900
    // and 50 bytes with the mask restarting at 0 after the first two.
    const std::uint32_t n = mask ? std::min(B - x, maskWidth - mi) : B - x;
    const std::uint8_t* m = mask ? mask + mi : nullptr;
    // Without a pick output byte x comes from source byte x; with one it comes from source bytes
    // 2x and 2x+1.
    if (!wide) {
      if (m)
        MaskRun(out + x, s + x, m, n);
      else
        std::memcpy(out + x, s + x, n);
    } else if (odd) {
      PickRun<true>(out + x, s + std::size_t{2} * x, m, n);
    } else {
      PickRun<false>(out + x, s + std::size_t{2} * x, m, n);
    }
    x += n;
    if (mask) {
      mi += n;
      if (mi == maskWidth) mi = 0;
    }
  }
  return true;
}

// Writes one pass row of B bytes from a source row.
void WriteRow(const ColourRule& c, const SplitEnv& env, std::span<const std::uint8_t> row, const std::uint8_t* mask,
              std::uint32_t maskWidth, std::uint32_t maskStart, std::uint8_t* out, std::uint32_t B) {
  // The fast path writes the whole row when it can; everything after this handles the rows it
  // declines.
  if (WriteRowFast(c, row, mask, maskWidth, maskStart, out, B)) return;
  const bool wide = c.PickKind != Pick::None;
  const std::uint32_t need = wide ? 2 * B : B;
  const std::uint8_t* s = row.data();
  const std::size_t have = row.size();
  std::uint32_t mi = maskStart;
  // Without a mask every byte is ANDed with 0xFF; with one the mask index advances per output byte
  // and wraps at maskWidth as in the fast path.
  auto maskAt = [&]() -> std::uint8_t {
    if (!mask) return 0xFF;
    const std::uint8_t v = mask[mi];
    if (++mi == maskWidth) mi = 0;
    return v;
  };
  if (!wide) {
    if (have >= need && !mask) {
      std::memcpy(out, s, B);
      return;
    }
    for (std::uint32_t x = 0; x < B; ++x) {
      // Source bytes past the end of a short row read as zero, so the tail of the output row is
      // zero.
      const std::uint8_t v = x < have ? s[x] : 0;
      out[x] = static_cast<std::uint8_t>(v & maskAt());
    }
    return;
  }
  for (std::uint32_t x = 0; x < B; ++x) {
    const std::size_t i = std::size_t{2} * x;
    // Each output byte needs source bytes 2x and 2x+1; a missing one is taken as zero before the
    // pick.
    const std::uint8_t a = i < have ? s[i] : 0;
    const std::uint8_t b = i + 1 < have ? s[i + 1] : 0;
    out[x] = static_cast<std::uint8_t>(PickByte(c, env, a, b) & maskAt());
  }
}

}  // namespace

// Writes BaseDpi rows of B bytes into Dst from row GroupRow on; a row that would run past Dst is
// skipped, not cut.
void RunColour(const ColourRule& c, const SplitEnv& env, const PassInfo& info, std::uint32_t p) {
  const std::uint32_t R = info.BaseDpi;
  const std::uint32_t B = info.bytesperline;
  if (B == 0) return;
  const std::uint32_t L = c.PickKind == Pick::None ? B : 2 * B;
  const std::uint32_t W = env.Soften.Width;
  const std::uint32_t P = info.Pass ? info.Pass : 1;
  // The mask start column turns by W / P per pass index p, e.g. W 900, P 4, p 3 gives 3 x 225 =
  // 675.
  const std::uint32_t rot = (c.Rotated && W) ? (p * (W / P)) % W : 0;
  for (std::uint32_t j = 0; j < R; ++j) {
    const std::uint64_t rowStart = (std::uint64_t{c.GroupRow} + j) * B;
    if (rowStart + B > c.Dst.size()) continue;
    std::uint8_t* out = c.Dst.data() + rowStart;
    // Rows before ZeroRows or from ZeroFrom on are zeroed; the comparison is in 64 bits so
    // negative or large limits work.
    const bool zero = static_cast<std::int64_t>(j) < c.ZeroRows || static_cast<std::int64_t>(j) >= c.ZeroFrom;
    const std::uint64_t passRow = std::uint64_t{c.GroupRow} + j;
    const bool marked = passRow < c.Blank.size();
    if (zero) {
      // A row marked blank already holds zeros.
      if (marked && c.Blank[passRow] != 0) continue;
      std::memset(out, 0, B);
      if (marked) c.Blank[passRow] = 1;
      continue;
    }
    if (marked) c.Blank[passRow] = 0;
    // Reverse reads the source rows last to first, and k also picks the soften-table row used as
    // the mask.
    const std::uint32_t k = c.Reverse ? R - 1 - j : j;
    const std::span<const std::uint8_t> row = SourceRow(env, c.Src, L, SourceRowIndex(info, c.Q, k));
    const std::uint8_t* mask = nullptr;
    if (c.Masked) {
      const std::uint64_t at = std::uint64_t{k} * W;
      // The mask row is used only when all W bytes of row k lie inside the soften table; otherwise
      // the row is written unmasked.
      if (W && at + W <= env.Soften.Rows.size()) mask = env.Soften.Rows.data() + at;
    }
    WriteRow(c, env, row, mask, W, rot, out, B);
  }
}

// True when every source row the colour would read is empty or all zero; zero rows, masks and
// Reverse are not applied here.
bool RowsBlank(const ColourRule& c, const SplitEnv& env, const PassInfo& info) {
  const std::uint32_t B = info.bytesperline;
  const std::uint32_t L = c.PickKind == Pick::None ? B : 2 * B;
  for (std::uint32_t j = 0; j < info.BaseDpi; ++j) {
    const std::span<const std::uint8_t> row = SourceRow(env, c.Src, L, SourceRowIndex(info, c.Q, j));
    if (std::any_of(row.begin(), row.end(), [](std::uint8_t v) { return v != 0; })) return false;
  }
  return true;
}

}  // namespace split

// ---- Dispatch ----
void Kest_PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t& passSeq) {
  // The splitters get the pass count as it was before this call; any increment below applies to
  // the next pass.
  const std::uint32_t n = passSeq;
  const std::uint8_t mode = info.PrintMode;
  const bool highRes = mode == kModeHighXdpi || mode == kModeHighYdpi;
  if (mode == 0 || mode == 2) {
    if (info.Pass == 1)
      KestTrue1PassProcess(bufs, env, info, n);
    else if (info.TruePass != 1)
      Kest_HighResolutionTruePass2Process(bufs, env, info, n);
    else if (env.Order == 1)
      Kest_HighResolutionTrue1PassProcessReverse(bufs, env, info, n);
    else
      Kest_HighResolutionTrue1PassProcess(bufs, env, info, n);
  } else if (mode == kModeHighYdpi) {
    // In the high-resolution modes the splitter is chosen by head layout; layouts not named here
    // take the white splitter.
    if (env.Layout == 8)
      Kest_HighYDPIResolutionTrue1PassProcess(bufs, env, info, n);
    else if (env.Layout == 10 || env.Layout == 11)
      Kest_HighYDPIResolutionTrue1PassProcess_CWC(bufs, env, info, n);
    else if (env.Layout == 6) {
      // Layout 6 runs its splitter in sub-passes 0 and 1 but not 2.
      if (info.SubPass != 2) Kest_HighYDPIResolutionTrue1PassProcess_OneHead(bufs, env, info, n);
    } else
      Kest_HighYDPIResolutionTrue1PassProcess_White(bufs, env, info, n);
  } else if (mode == kModeHighXdpi) {
    if (env.Layout == 8)
      Kest_HighXDPIResolution1PassProcess(bufs, env, info, n);
    else if (env.Layout == 10 || env.Layout == 11)
      Kest_HighXDPIResolution1PassProcess_CWC(bufs, env, info, n);
    else if (env.Layout == 6) {
      if (info.SubPass != 2) Kest_HighXDPIResolution1PassProcess_OneHead(bufs, env, info, n);
    } else
      Kest_HighXDPIResolution1PassProcess_White(bufs, env, info, n);
  } else {
    if (info.TruePass != 1)
      Kest_HighSpeedTrue1PassProcess_BJ_Suz(bufs, env, info, n);
    else if (env.Order == 1)
      Kest_HighSpeedTrue1PassProcess_BJReverse(bufs, env, info, n);
    else
      Kest_HighSpeedTrue1PassProcess_BJ(bufs, env, info, n);
  }
  // The pass count advances once per pass: only in the last layer round (DirMode 2), and in
  // high-resolution modes only after sub-pass 2.
  if (info.DirMode == 2 && (!highRes || info.SubPass == 2)) ++passSeq;
}

namespace {
// The job's blank-row marks of each pass buffer, and the row size they were made for.
std::array<std::vector<std::uint8_t>, kPlaneCount> gPassBlank;
// These record the row size the marks were made for; the formatter gets no marks for another size.
std::array<std::uint32_t, kPlaneCount> gPassBlankBytes{};
}  // namespace

SplitBuffers Kest_JobSplitBuffers() {
  SplitBuffers b;
  if (!gJobBuffers.Allocated) return b;
  const JobBufferPlan& plan = gJobBuffers.Plan;
  for (std::size_t set = 0; set < kRingSets; ++set)
    for (std::size_t c = 0; c < kPlaneCount; ++c)
      if (gJobBuffers.SrcImageBuf[set][c])
        b.Src[set][c] = {gJobBuffers.SrcImageBuf[set][c], static_cast<std::size_t>(plan.SourceBytes)};
  for (std::size_t c = 0; c < kPlaneCount; ++c)
    if (gJobBuffers.PassBuf[c]) b.Pass[c] = {gJobBuffers.PassBuf[c], static_cast<std::size_t>(plan.PassBytes)};
  // The marks follow the pass buffers' row size; a new size starts every row
  // unmarked, which is always true.
  const std::uint32_t B = gPassInfo.bytesperline;
  // A mark is kept for each whole B-byte row of the pass buffer, e.g. PassBytes 720000 with B 1000
  // gives 720 marks.
  const std::size_t rows = B == 0 ? 0 : static_cast<std::size_t>(plan.PassBytes / B);
  for (std::size_t c = 0; c < kPlaneCount; ++c) {
    if (!gJobBuffers.PassBuf[c]) continue;
    // When the row count or row size changes, the marks are rebuilt as zero (not known blank), so
    // every row is written on its next pass; the span given out stays valid until that happens.
    if (gPassBlank[c].size() != rows || gPassBlankBytes[c] != B) {
      gPassBlank[c].assign(rows, 0);
      gPassBlankBytes[c] = B;
    }
    b.Blank[c] = gPassBlank[c];
  }
  return b;
}

std::span<const std::uint8_t> Kest_JobPassBlankRows(std::uint32_t c) {
  if (c >= kPlaneCount || !gJobBuffers.Allocated || !gJobBuffers.PassBuf[c]) return {};
  // Marks made for another row size are withheld, as their rows no longer line up with the pass
  // buffer.
  if (gPassBlankBytes[c] != gPassInfo.bytesperline) return {};
  return gPassBlank[c];
}

SplitEnv Kest_JobSplitEnv() {
  SplitEnv e;
  e.Fifo = &gRowFifo;
  if (gJobBuffers.SoftenTable) {
    // The soften span is BaseDpi mask rows of gSoftMaskWidth bytes, capped at the table size;
    // RunColour masks only rows that fit in it.
    const std::uint64_t bytes = std::uint64_t{gPassInfo.BaseDpi} * gSoftMaskWidth;
    e.Soften.Rows = {gJobBuffers.SoftenTable, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kSoftenTableBytes))};
  }
  e.Soften.Width = gSoftMaskWidth;
  e.Soften.SoftRows = gSoftRows;
  e.HalfEven = &gHalfTableEven;
  e.HalfOdd = &gHalfTableOdd;
  const link::ConstParaSpan p(link::gPrinterPara);
  e.Layout = Kest_GetHeadType(p, CurrentTestPrint());
  e.Order = Kest_GetWhiteColorOrder(p);
  // Row-group lags are looked up only for print modes and layouts with grouped rows; otherwise the
  // default is kept.
  if (Kest_HasGroupedRows(gPassInfo.PrintMode, e.Layout)) e.RowGroupLag = Kest_JobRowGroupLag();
  return e;
}

std::array<std::array<std::int64_t, 3>, kPlaneCount> Kest_JobRowGroupLag() {
  const link::ConstParaSpan p(link::gPrinterPara);
  const TestPrintFlags t = CurrentTestPrint();
  return Kest_RowGroupLags(Kest_GetHeadType(p, t), gPassInfo.YDPI, p, t);
}

void Kest_PassProcess() {
  // The buffers and environment are rebuilt from the job globals on each call, so they follow any
  // change to bytesperline or the FIFO.
  Kest_PassProcess(Kest_JobSplitBuffers(), Kest_JobSplitEnv(), gPassInfo, gPassSeq);
}

}  // namespace palvor::engine
