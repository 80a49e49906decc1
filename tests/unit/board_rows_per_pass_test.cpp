// The board's rows per pass, read from the print-start command's values and
// its own parameter block, against the host's: a feed-only record is counted
// in whole passes only when the two agree, and the pixel columns of the
// half-width modes follow the pass count.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "board/render_geometry.h"
#include "board/swath_render.h"
#include "engine/driver.h"
#include "engine/job_rules.h"
#include "link/printer_para.h"

namespace palvor {
namespace {

using engine::JobProp;

// Sweeps the layout nibble at 0xE6, the resolution, the output-mode level and the share (high
// nibble of 0xE4); each case the host accepts must give the board the same rows per pass as the
// host.
TEST(BoardRowsPerPass, MatchTheHostsForEveryLayoutResolutionSoftenLevelAndShare) {
  struct Res {
    std::uint32_t x, y;
  };
  constexpr Res kRes[] = {{360, 360}, {360, 720}, {720, 720}, {720, 1440}, {360, 540},
                          {720, 540}, {360, 1080}, {720, 1080}, {720, 2160}, {360, 1440}};
  int compared = 0;
  for (const std::uint8_t nibble : {4, 6, 8, 9, 10, 11, 12})
    for (const Res r : kRes)
      for (std::uint8_t level = 0; level < 4; ++level)
        for (std::uint8_t share = 0; share < 4; ++share) {
          SCOPED_TRACE(::testing::Message() << "layout " << int(nibble) << " " << r.x << " x " << r.y << " level "
                                            << int(level) << " share " << int(share));
          // The engine and gPrinterPara are globals, so each case starts from a reset engine and a
          // zeroed parameter block.
          engine::ResetEngine();
          auto& p = link::gPrinterPara;
          p.fill(0);
          p[0xE6] = nibble;
          p[link::para_off::kOutputMode] = level;
          p[0xE4] = static_cast<std::uint8_t>(share << 4);
          JobProp j;
          j.Signature = engine::kJobSignature;
          j.XDPI = r.x;
          j.YDPI = r.y;
          j.Width = 400;
          j.BytesPerLine = 100;
          j.Colors = nibble == 12 ? 8 : 6;
          j.Bits = 1;
          // One pass per 180 dpi of Y resolution, so 720 gives 4 passes and 540 gives 3.
          j.Pass = r.y / 180;
          engine::JobRecord rec = engine::Kest_RecordJobValues(j);
          const link::ConstParaSpan cp(p);
          // Cases the host rejects, by an invalid pass or zero soft lines, have nothing to
          // compare.
          if (!engine::Kest_SetPrintResoution(j, rec, cp, {}).PassValid) continue;
          const std::uint16_t soft = engine::Kest_GetSoftLines(j, cp, {});
          if (soft == 0) continue;
          // Kest_GetJobCommandValues reads these globals, so they must be set first.
          engine::gJobProp = j;
          engine::gJobRecord = rec;
          const link::JobCommandValues v = engine::Kest_GetJobCommandValues();
          const auto rj = board::derive_render_job(v.XResClass, v.YResIndex, v.PassCount, v.Colors,
                                                   std::span<const std::uint8_t>(p.data(), p.size()));
          ASSERT_TRUE(rj.has_value());
          EXPECT_EQ(rj->lines_per_pass, engine::Kest_GetLinesPerPass(soft, r.y));
          ++compared;
        }
  // Leave the globals clean for the tests that follow.
  engine::ResetEngine();
  link::gPrinterPara.fill(0);
  // Guards against the skips quietly removing most of the sweep.
  EXPECT_GT(compared, 500);
}

TEST(BoardRowsPerPass, OnePassFeedsTheWholeBandAndNothingLeftIsZero) {
  std::array<std::uint8_t, 528> b{};
  b[0xE6] = 4;
  EXPECT_EQ(board::render::lines_per_pass(4, false, b, 1, 360), 360u);
  // With one pass the whole 360-row band is fed; zero passes gives 0.
  EXPECT_EQ(board::render::lines_per_pass(4, false, b, 0, 360), 0u);
  b[0xE4] = 0x20;  // base 45, level 0: 16 seam rows
  // 45 minus 16 leaves 29 rows; 29 / 2 = 14, times 2 passes = 28.
  EXPECT_EQ(board::render::lines_per_pass(4, false, b, 2, 360), (45u - 16) / 2 * 2);
  EXPECT_EQ(board::render::lines_per_pass(4, false, b, 30, 5400), 0u);  // (45 - 16) / 30 = 0
}

}  // namespace
}  // namespace palvor
