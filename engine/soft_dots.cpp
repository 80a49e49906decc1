// Mask choice and the job's soften table. The 180-dpi pairs are prepared in
// two static work buffers; the soften table is written once per job, bounded
// to its BaseDpi rows whatever the pass count.
#include "engine/soft_dots.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/trace.h"
#include "engine/soft_dot_tables.h"

namespace palvor::engine {

std::uint32_t gSoftMaskWidth = 900;
const std::uint8_t* gSoftMaskA = nullptr;
const std::uint8_t* gSoftMaskB = nullptr;
std::uint16_t gSoftRows = 0;

namespace {

using platform::TraceOut;

constexpr std::uint32_t kWide = 900;
constexpr std::uint32_t kNarrow = 512;
constexpr std::uint32_t kRotate = 225;  // a quarter of a 900-byte row

std::array<std::uint8_t, kSoftWorkBytes> gWorkA{};
std::array<std::uint8_t, kSoftWorkBytes> gWorkB{};

// Work rows 2i and 2i + 1 from table row first + i: the row itself, then the
// row rotated left by a quarter.
void CopyDoubled(const std::uint8_t* table, std::uint8_t* work, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* src = table + std::size_t{first + i} * kWide;
    std::uint8_t* even = work + std::size_t{2 * i} * kWide;
    std::uint8_t* odd = even + kWide;
    std::memcpy(even, src, kWide);
    for (std::uint32_t t = 0; t < kWide; ++t) odd[t] = src[(t + kRotate) % kWide];
  }
}

}  // namespace

std::span<const std::uint8_t> SoftWorkBufferA() { return gWorkA; }
std::span<const std::uint8_t> SoftWorkBufferB() { return gWorkB; }

std::uint32_t Kest_GetPassSoftDots(std::uint16_t baseDpi, std::uint32_t pass, std::uint8_t level) {
  level &= 3;
  const std::uint32_t s = Kest_PassSoftDotCount(baseDpi, pass, level);
  if (baseDpi == 90 || baseDpi == 45 || baseDpi == 60) {
    gSoftMaskWidth = kNarrow;
    if (level == 3) return 0;
    const SoftMaskPair pair = SoftMask90(baseDpi == 90 ? level : 2);
    gSoftMaskA = pair.A;
    gSoftMaskB = pair.B;
    return s;
  }
  gSoftMaskWidth = kWide;
  gWorkA.fill(0);
  gWorkB.fill(0);
  if (level != 3) {
    const SoftMaskPair pair = SoftMask180(level);
    if (level == 2) {
      std::memcpy(gWorkA.data(), pair.A, std::size_t{pair.Rows} * kWide);
      std::memcpy(gWorkB.data(), pair.B, std::size_t{pair.Rows} * kWide);
    } else {
      std::uint32_t first = 0, count = pair.Rows;  // level 1: all 36 rows
      if (level == 0) {
        const bool quad = pass == 4 || pass == 8 || pass == 12 || pass == 16;
        first = quad ? 4 : 3;
        count = quad ? 42 : 45;
      }
      CopyDoubled(pair.A, gWorkA.data(), first, count);
      CopyDoubled(pair.B, gWorkB.data(), first, count);
    }
  }
  gSoftMaskA = gWorkA.data();
  gSoftMaskB = gWorkB.data();
  return s;
}

std::uint32_t Kest_GetPassSoftDots(std::uint32_t pass, std::uint8_t level) {
  return Kest_GetPassSoftDots(Kest_GetBaseDpi(ConstParaSpan(link::gPrinterPara), CurrentTestPrint()), pass, level);
}

bool BuildSoftenTable360(std::span<std::uint8_t> table, const PassInfo& info) {
  const std::int64_t r = info.BaseDpi;
  const std::int64_t p = info.Pass;
  const std::int64_t softLines = info.SoftLines;
  const std::uint8_t level = info.SoftenLevel & 3;
  const std::uint32_t s = Kest_GetPassSoftDots(static_cast<std::uint16_t>(info.BaseDpi), info.Pass, level);
  const std::uint32_t w = gSoftMaskWidth;
  const std::size_t bytes = static_cast<std::size_t>(r) * w;
  if (bytes > table.size()) return false;
  std::uint8_t* t = table.data();
  if (level == 3) {
    gSoftRows = 0;
    std::memset(t, 0xFF, bytes);
    return true;
  }
  // A pass's ramps cannot be wider than the rows the next pass on its phase
  // moves on (S x P): its A rows must meet that pass's B rows. Where the soft
  // dots of the pass count are more (unusual counts: 7, 24, 32 at level 0), the
  // ramps take the first S x P rows of the pair, so that every dot is still
  // printed exactly once.
  const std::int64_t sEven = std::min<std::int64_t>(s, softLines * p) & ~std::int64_t{1};
  gSoftRows = static_cast<std::uint16_t>(sEven);
  const std::int64_t z = r - softLines * p;
  auto rowAt = [&](std::int64_t row) { return t + static_cast<std::size_t>(row) * w; };
  auto inTable = [&](std::int64_t row) { return row >= 0 && row < r; };

  std::memset(t, 0, bytes);
  for (std::int64_t k = 0; k < sEven; ++k)
    if (inTable(z - sEven + k)) std::memcpy(rowAt(z - sEven + k), gSoftMaskA + static_cast<std::size_t>(k) * w, w);
  for (std::int64_t row = std::max<std::int64_t>(z, 0); row < r - sEven; ++row) std::memset(rowAt(row), 0xFF, w);
  for (std::int64_t k = 0; k < sEven; ++k)
    if (inTable(r - sEven + k)) std::memcpy(rowAt(r - sEven + k), gSoftMaskB + static_cast<std::size_t>(k) * w, w);
  TraceOut("BuildSoftenTable360 pass:%d passstep:%d softlines:%d sec0start:%d sec0end:%d sec1start:%d sec1end:%d",
              static_cast<int>(p), static_cast<int>(softLines * p), static_cast<int>(softLines),
              static_cast<int>(z - sEven), static_cast<int>(z), static_cast<int>(r - sEven), static_cast<int>(r));
  return true;
}

void ResetSoftDots() {
  gSoftMaskWidth = kWide;
  gSoftMaskA = nullptr;
  gSoftMaskB = nullptr;
  gSoftRows = 0;
  gWorkA.fill(0);
  gWorkB.fill(0);
}

}  // namespace palvor::engine
