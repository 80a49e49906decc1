// Every write goes through Put/Or/Fill, which drop bytes outside [0, B): the
// patterns' fixed geometry (B - 3, 19 x cell - gap - 1, labels at a fixed byte)
// can fall outside a narrow line, and a narrow line must never be overrun.
#include "services/test_patterns.h"

#include <algorithm>
#include <string>

#include "engine/job_rules.h"
#include "services/glyph_font.h"

namespace palvor::services {
namespace {

using Line = std::span<std::uint8_t>;

void Put(Line line, std::int64_t i, std::uint8_t v) {
  if (i >= 0 && i < static_cast<std::int64_t>(line.size())) line[static_cast<std::size_t>(i)] = v;
}

void Or(Line line, std::int64_t i, std::uint8_t v) {
  if (i >= 0 && i < static_cast<std::int64_t>(line.size())) line[static_cast<std::size_t>(i)] |= v;
}

// Bytes first..last inclusive; an empty or inverted range writes nothing.
void Fill(Line line, std::int64_t first, std::int64_t last, std::uint8_t v) {
  for (std::int64_t i = std::max<std::int64_t>(first, 0); i <= last && i < static_cast<std::int64_t>(line.size()); ++i)
    line[static_cast<std::size_t>(i)] = v;
}

std::int64_t B(Line line) { return static_cast<std::int64_t>(line.size()); }

constexpr int FloorDiv4(int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

// Byte shift of the bar's first byte and of the single pixel's byte, s = -9..9.
constexpr std::array<int, 19> MakeShiftTable(int add) {
  std::array<int, 19> t{};
  for (int s = -9; s <= 9; ++s) t[static_cast<std::size_t>(s + 9)] = FloorDiv4(s + add);
  return t;
}
constexpr std::array<int, 19> kBarShift = MakeShiftTable(0);
constexpr std::array<int, 19> kDotShift = MakeShiftTable(3);
static_assert(kBarShift[0] == -3 && kBarShift[9] == 0 && kBarShift[18] == 2);
static_assert(kDotShift[0] == -2 && kDotShift[9] == 0 && kDotShift[18] == 3);

// Partial bar bytes by the bar's pixel offset o (1..3) within its first byte.
constexpr std::array<std::uint8_t, 4> kBarHead = {0x55, 0x15, 0x05, 0x01};  // last 4 - o pixels
constexpr std::array<std::uint8_t, 4> kBarTail = {0x00, 0x40, 0x50, 0x54};  // first o pixels

// The labels of the horizontal verniers: band rows 0-59 of the reference
// swath, x0 2, one cell per label, pitch cell / 6.
enum class Labels { kDown, kUp };
void DrawVernierLabels(Line line, std::uint32_t bandRow, Labels which, const TestLineArgs& a) {
  if (bandRow >= 60) return;
  const std::int64_t cell = B(line) / 19;
  const auto step = static_cast<std::uint16_t>(std::min<std::int64_t>(cell, 0xFFFF));
  if (which == Labels::kDown)
    DrawScaleLabelsDown(line, bandRow, 2, 0, step, cell / 6, a.XDPI, a.YDPI);
  else
    DrawScaleLabelsUp(line, bandRow, 2, 0, step, cell / 6, a.XDPI, a.YDPI);
}

// Reference marks of a band and its labels. The channel-name and C-V patterns
// leave band rows 100-140 free of marks; the others mark every row.
enum class MarkGap { kNone, kRows100To140 };
void ReferenceBand(Line line, std::uint32_t bandRow, Labels which, MarkGap gap, const TestLineArgs& a) {
  if (gap == MarkGap::kNone || bandRow < 100 || bandRow > 140) DrawVernierMarks(line, false);
  DrawVernierLabels(line, bandRow, which, a);
}

bool InBand(std::uint32_t r, std::uint32_t first, std::uint32_t last) { return r >= first && r <= last; }

void VerticalVernier(Line line, const TestLineArgs& a, std::uint32_t refFirst) {
  if (a.color != 2 || a.swath > 1) return;
  const std::int64_t cell = B(line) / 19;
  const std::int64_t gap = cell / 5;
  if (a.swath == 1) {
    if (InBand(a.row, refFirst, refFirst + 11)) Fill(line, 0, 19 * cell - gap - 1, 0xFF);
    return;
  }
  if (a.row < 540) return;
  const std::uint32_t rr = a.row - 540;
  for (std::int64_t k = 0; k < 19; ++k)
    if (rr >= 111 + k && rr <= 122 + k) Fill(line, k * cell, (k + 1) * cell - gap - 1, 0xFF);
  if (rr < 60) {
    const auto step = static_cast<std::uint16_t>(std::min<std::int64_t>(cell, 0xFFFF));
    DrawScaleLabelsDown(line, rr, 2, 0, step, B(line) / 76, a.XDPI, a.YDPI);
  }
}

}  // namespace

const std::array<const char*, 12> kNozzleRowNames = {"Y2", "Y1", "M2", "M1", "C2", "C1",
                                                     "K2", "K1", "c2", "c1", "m2", "m1"};

std::uint8_t OrderedSlot(const TestLineArgs& a) {
  return engine::Kest_GetOrderedEntry(a.rowMaps, static_cast<std::uint8_t>(a.color));
}

void DrawVernierMark(Line line, std::int64_t cellStart, int s) {
  if (s < -9 || s > 9) return;
  const int o = s - 4 * FloorDiv4(s);
  const std::int64_t first = cellStart + 8 + kBarShift[static_cast<std::size_t>(s + 9)];
  Or(line, first, kBarHead[static_cast<std::size_t>(o)]);
  Or(line, first + 1, 0x55);
  if (o != 0) Or(line, first + 2, kBarTail[static_cast<std::size_t>(o)]);
  const int d = s + 3 - 4 * FloorDiv4(s + 3);  // pixel of the single dot in its byte
  Or(line, cellStart + 18 + kDotShift[static_cast<std::size_t>(s + 9)], static_cast<std::uint8_t>(1u << (2 * (3 - d))));
}

void DrawVernierMarks(Line line, bool shifted) {
  const std::int64_t cell = B(line) / 19;
  for (int k = 0; k < 19; ++k) DrawVernierMark(line, k * cell, shifted ? k - 9 : 0);
}

void GenNozzleCheck(Line line, const TestLineArgs& a) {
  const std::int64_t p = std::int64_t{OrderedSlot(a)} * 78;
  const std::int64_t seg = a.row % 6;
  Fill(line, p + seg * 13, p + seg * 13 + 12, 0xFF);
  Put(line, p + 78, 0xC0);
}

void GenWcVVernier(Line line, const TestLineArgs& a) { VerticalVernier(line, a, 480); }
void GenWvVVernier(Line line, const TestLineArgs& a) { VerticalVernier(line, a, 300); }

void GenStepTune(Line line, const TestLineArgs& a) {
  if (a.color != 3 || !InBand(a.row, 360, 539)) return;
  const std::uint32_t rr = a.row - 360;
  const std::int64_t cell = B(line) / 11;
  if (a.swath == 1) {
    if (rr == 45) Fill(line, 0, 11 * cell - 1, 0x55);
    return;
  }
  if (a.swath != 0) return;
  if (rr >= 1 && rr <= 59) {
    const auto step = static_cast<std::uint16_t>(std::min<std::int64_t>(cell, 0xFFFF));
    DrawScaleLabelsShort(line, rr, 0, 0, step, cell / 4, a.XDPI, a.YDPI);
  }
  for (std::int64_t j = -5; j <= 5; ++j)
    if (static_cast<std::int64_t>(rr) == 135 + j) Fill(line, (j + 5) * cell, (j + 6) * cell - cell / 5 - 1, 0x55);
}

void GenStepPasses(Line line, const TestLineArgs& a) {
  if (a.color != 3) return;
  const std::uint64_t y = a.YDPI;
  const std::uint64_t full1 = y * 127 / 508;
  const std::uint64_t full2 = (y * 127 / 254) / 2 + y * 4064 / 254;
  if (a.row == full1 || a.row == full2) {
    Fill(line, 0, B(line) - 1, 0xFF);
    return;
  }
  Put(line, 0, 0x0F);
  Put(line, B(line) / 2, 0x0F);
  Put(line, B(line) - 3, 0x0F);
}

void GenBidiVernier(Line line, const TestLineArgs& a) {
  if (a.color != 3 || !InBand(a.row, 360, 539)) return;
  if (a.swath == 0) ReferenceBand(line, a.row - 360, Labels::kDown, MarkGap::kNone, a);
  else if (a.swath == 1) DrawVernierMarks(line, true);
}

void GenCvHVernier(Line line, const TestLineArgs& a) {
  if (a.color != 3) return;
  if (a.swath == 0 && InBand(a.row, 360, 539)) ReferenceBand(line, a.row - 360, Labels::kUp, MarkGap::kRows100To140, a);
  else if (a.swath == 1 && InBand(a.row, 180, 359)) DrawVernierMarks(line, true);
}

void GenCwHVernier(Line line, const TestLineArgs& a) {
  if (a.color != 3) return;
  if (a.swath == 0 && InBand(a.row, 540, 719)) ReferenceBand(line, a.row - 540, Labels::kDown, MarkGap::kNone, a);
  else if (a.swath == 1 && a.row >= 360) DrawVernierMarks(line, true);
}

void GenVerticalAlign(Line line, const TestLineArgs& a) {
  const std::uint64_t div = a.XDPI % 75 == 0 ? 150 : 180;
  const std::int64_t d = static_cast<std::int64_t>(std::uint64_t{a.XDPI} * 20 / div / 4);
  std::int64_t offset = 0;
  if (InBand(a.row, 180, 359)) offset = 8 * d;
  else if (InBand(a.row, 360, 539)) offset = 16 * d;
  Put(line, std::int64_t{OrderedSlot(a)} * d + offset, 0xFF);
}

void GenChannelVernier(Line line, const TestLineArgs& a) {
  if (a.swath > 5 || !InBand(a.row, 360, 539)) return;
  const std::uint32_t rr = a.row - 360;
  const std::int64_t cell = B(line) / 19;
  if (a.color == 3) {
    ReferenceBand(line, rr, Labels::kDown, MarkGap::kRows100To140, a);
    if (rr >= 90 && rr <= 150) {
      const std::string name = "CH" + std::to_string(5 - a.swath);
      DrawGlyphText(line, rr, B(line) / 38 + 18 * cell + 2, 90, name, cell / 5, a.XDPI, a.YDPI);
    }
  }
  if (a.colorOfChan[a.swath] == a.color) DrawVernierMarks(line, true);
}

void GenMechTest(Line line, const TestLineArgs& a) {
  std::uint32_t rr = a.row;
  switch (a.mechTestMode) {
    case 0: if (!InBand(a.row, 540, 719)) return; rr = a.row - 540; break;
    case 1: if (!InBand(a.row, 360, 539)) return; rr = a.row - 360; break;
    case 2: if (!InBand(a.row, 180, 359)) return; rr = a.row - 180; break;
    default: break;
  }
  const std::uint32_t m = rr % 6;
  if (m != 0 && m != 2 && m != 4) return;
  std::uint8_t v = 0;
  switch (a.mechTestPattern) {
    case 0: v = static_cast<std::uint8_t>(3 - m / 2); break;
    case 1: v = 1; break;
    case 2: v = 2; break;
    case 3: v = 3; break;
    default: return;
  }
  for (std::int64_t i = 0; i < B(line); i += 2) line[static_cast<std::size_t>(i)] = v;
}

// The closed-nozzle check of one nozzle row (channel h = makeupChannel): a frame
// (bytes 0 and 1,428) and the 40 group labels in colour 3; the row's name and
// one dash per nozzle in the row's colour h / 2 (Y, M, C, K, c, m), nozzle
// 10 g + i on row 20 g + 2 i + (h mod 2), in the column of its group. Dashes are
// 28 bytes long and stay inside the frame, and the frame is drawn last, so a K
// row (colour 3) never overwrites it.
constexpr std::int64_t kFrameRight = 1428;
// Column 0's dashes start at byte 1,400 and end just inside the frame.
constexpr std::int64_t kDashBytes = kFrameRight - 1400;
static_assert(1320 + 80 + kDashBytes - 1 < kFrameRight);
void GenNozzleRowCheck(Line line, const TestLineArgs& a) {
  constexpr std::int64_t kPitch = 10;
  if (a.color == 3) {
    for (std::uint32_t band = 0; band < 4; ++band)
      for (std::uint32_t j = 0; j < 10; ++j) {
        const std::uint32_t g = 10 * band + j;
        const std::string text = std::to_string(10 * g) + "-" + std::to_string(10 * g + 9);
        DrawGlyphText(line, a.row, 1320 - 140 * std::int64_t{j}, 200 * band, text, kPitch, a.XDPI, a.YDPI);
      }
  }
  const std::int32_t h = a.makeupChannel;
  if (h >= 0 && h < static_cast<std::int32_t>(kNozzleRowNames.size()) && a.color == static_cast<std::uint32_t>(h / 2)) {
    DrawGlyphText(line, a.row, 1400, 100, kNozzleRowNames[static_cast<std::size_t>(h)], kPitch, a.XDPI, a.YDPI);
    if (a.row % 2 == static_cast<std::uint32_t>(h % 2) && a.row < 800) {
      const std::int64_t g = a.row / 20;
      const std::int64_t x = 1320 - 140 * (g % 10) + 80;
      Fill(line, x, x + kDashBytes - 1, 0xFF);
    }
  }
  if (a.color == 3) {
    Put(line, 0, 0xFF);
    Put(line, kFrameRight, 0x03);
  }
}

void GenerateTestLine(Line line, std::uint8_t id, const TestLineArgs& a) {
  switch (id) {
    case 1: GenNozzleCheck(line, a); break;
    case 2: GenBidiVernier(line, a); break;
    case 4: GenStepPasses(line, a); break;
    case 7: GenVerticalAlign(line, a); break;
    case 18: case 19: GenChannelVernier(line, a); break;
    case 22: GenCvHVernier(line, a); break;
    case 24: GenCwHVernier(line, a); break;
    case 25: GenWcVVernier(line, a); break;
    case 26: GenWvVVernier(line, a); break;
    case 30: GenStepTune(line, a); break;
    case 33: GenMechTest(line, a); break;
    case 34: GenNozzleRowCheck(line, a); break;
    default: break;
  }
}

}  // namespace palvor::services
