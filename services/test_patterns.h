// The line generators of the calibration and check prints: one routine per
// pattern fills one colour line of the raster for a swath, row and colour.
//
// Generators are pure: everything they read comes in TestLineArgs (the job's
// resolution, the ordered colour slots, the colour-of-channel map, the
// mechanism-test choices, the closed-nozzle row), and they write only bytes
// [0, B) of the line, whatever B is. The feeding loop clears the line before
// each call. Pixels are 2 bits, four to a byte, the first in bits 7-6.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace palvor::services {

inline constexpr std::uint32_t kTestRowsPerSwath = 720;

struct TestLineArgs {
  std::uint32_t XDPI = 360;
  std::uint32_t YDPI = 180;
  std::uint32_t swath = 0;     // s
  std::uint32_t row = 0;       // r within the swath (pattern 4: within the job)
  std::uint32_t color = 0;     // c, 0..5
  std::uint32_t vsdMode = 1;
  // The head's row-colour maps (RowMapA then RowMapB) for the ordered lookup.
  std::array<std::uint8_t, 12> rowMaps{};
  std::array<std::uint8_t, 6> colorOfChan{3, 2, 1, 0, 4, 5};  // patterns 18, 19
  std::int32_t mechTestPattern = 0;                            // pattern 33's pattern combo
  std::int32_t mechTestMode = 0;                               // pattern 33's mode combo
  std::int32_t makeupChannel = 0;                              // pattern 34's nozzle row
};

// Fills line (its size is B) with pattern id's content; ids without a
// generator leave it untouched.
void GenerateTestLine(std::span<std::uint8_t> line, std::uint8_t id, const TestLineArgs& a);

void GenNozzleCheck(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenWcVVernier(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenWvVVernier(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenStepTune(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenStepPasses(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenBidiVernier(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenCvHVernier(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenCwHVernier(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenVerticalAlign(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenChannelVernier(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenMechTest(std::span<std::uint8_t> line, const TestLineArgs& a);
void GenNozzleRowCheck(std::span<std::uint8_t> line, const TestLineArgs& a);

// The horizontal-vernier marks of all 19 cells: reference marks (s = 0 in
// every cell) or shifted ones (cell k at s = k - 9).
void DrawVernierMarks(std::span<std::uint8_t> line, bool shifted);
// The mark of one cell starting at byte cellStart, shifted by s (-9..9) pixels.
void DrawVernierMark(std::span<std::uint8_t> line, std::int64_t cellStart, int s);

// The ordered slot of colour c (entry 3 - c of the row maps for c <= 3, c otherwise).
std::uint8_t OrderedSlot(const TestLineArgs& a);

// Pattern 34's nozzle-row names, indexed by the row number.
extern const std::array<const char*, 12> kNozzleRowNames;

}  // namespace palvor::services
