// Raster jobs through the driver functions against the virtual board, whose
// controller renders every taken swath. The board reads the job from the
// print-start command and its own copy of the parameter block (as the
// palvor-board program does); the host and the board hold the same block.
// The check: the rendered planes equal the input raster, each inked pixel
// deposited once (or up to maxInk times), nothing stray, refused or clipped.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "board/board_controller.h"
#include "board/swath_render.h"
#include "engine/driver.h"
#include "engine/job_rules.h"
#include "link/printer_para.h"
#include "tests/wire/print_job_fixture.h"
#include "tests/wire/render_checks.h"

namespace palvor::lab {

using Planes = std::vector<std::vector<std::uint8_t>>;

class RenderJobLabTest : public PrintJobLabTest {
protected:
  static constexpr std::uint16_t kFirmware = 700;  // carries each swath's feed in units

  void SetUp() override {
    PrintJobLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    controller_.set_renderer(&renderer_);
  }
  void TearDown() override {
    if (lab_) lab().in_host([] { engine::API_ClosePrint(); });
    controller_.set_renderer(nullptr);
    PrintJobLabTest::TearDown();
  }

  // Gives the board the host's parameter block (with a firmware that carries
  // feed units).
  void ShareBlock() {
    auto& p = link::gPrinterPara;
    link::bytes_le::put16(p.data(), link::para_off::kVersion, kFirmware);
    controller_.with_params([&](board::ParaStore& s) {
      std::copy_n(p.begin(), std::min(p.size(), s.block.size()), s.block.begin());
      s.firmware_version = kFirmware;
    });
  }

  static engine::JobProp MakeJob(std::uint32_t xdpi, std::uint32_t ydpi, std::uint32_t colors, std::uint32_t width,
                                 std::uint32_t height) {
    engine::JobProp j;
    j.Signature = engine::kJobSignature;
    j.XDPI = xdpi;
    j.YDPI = ydpi;
    j.Width = width;
    j.BytesPerLine = width / 4;
    j.Height = height;
    j.Colors = colors;
    j.Bits = 2;
    return j;
  }

  // Random planes whose ink differs by row phase (row mod 8); the top-left
  // pixel of plane 0 marks the origin.
  static Planes RandomPlanes(const engine::JobProp& j, std::uint32_t seed) {
    static constexpr std::uint8_t kPhaseMask[8] = {0xFF, 0xF3, 0xCC, 0x3F, 0xC0, 0x0F, 0x30, 0xFC};
    std::mt19937 rng(seed);
    Planes planes(j.Colors, std::vector<std::uint8_t>(std::size_t{j.Height} * j.BytesPerLine));
    for (std::size_t c = 0; c < planes.size(); ++c)
      for (std::size_t i = 0; i < planes[c].size(); ++i)
        planes[c][i] = static_cast<std::uint8_t>(rng()) & kPhaseMask[(i / j.BytesPerLine + c) % 8];
    planes[0][0] |= 0xC0;
    return planes;
  }

  std::uint32_t Start(const engine::JobProp& j) {
    return lab().in_host([&] {
      engine::API_InitPrinter();
      return engine::API_StartPrint(&j);
    });
  }
  bool SendAll(const engine::JobProp& j, const Planes& planes) {
    return lab().in_host([&] {
      for (std::uint32_t row = 0; row < j.Height; ++row)
        for (std::uint32_t c = 0; c < j.Colors; ++c)
          if (engine::API_PrintALine(planes[c].data() + std::size_t{row} * j.BytesPerLine, j.BytesPerLine) !=
              j.BytesPerLine)
            return false;
      return true;
    });
  }
  std::uint32_t EndAndClose() {
    return lab().in_host([] {
      const std::uint32_t e = engine::API_EndPrint();
      return engine::API_ClosePrint() & e;
    });
  }

  // The widest taken swath, in 1/180-inch positions.
  std::uint32_t WidestSwath() const {
    std::uint32_t widest = 0;
    for (const auto& t : controller_.taken_swaths()) {
      const auto h = board::read_swath_head(t.header);
      if (h && h->data_size != 0) widest = std::max<std::uint32_t>(widest, h->pstart > h->pend ? h->pstart - h->pend : h->pend - h->pstart);
    }
    return widest;
  }

  // Every taken swath rendered, nothing refused or stray, and the planes equal
  // to the input at plane 0's origin with each inked pixel deposited 1 to
  // maxInk times.
  void ExpectRendered(const Planes& planes, std::uint32_t width, std::uint32_t height, std::uint16_t maxInk = 1) {
    ASSERT_NO_FATAL_FAILURE(ExpectEverySwathRendered(controller_, renderer_));
    const board::Canvas c0 = renderer_.canvas(0);
    ASSERT_FALSE(c0.empty());
    const std::int64_t top = c0.top();
    std::int64_t left = -1;
    for (std::int64_t x = 0; x < c0.width() && left < 0; ++x)
      if (c0.pixel(top, x) != 0) left = x;
    ASSERT_GE(left, 0);
    const std::uint32_t bytes = width / 4;
    std::uint64_t inked = 0, rendered = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const board::Canvas cv = renderer_.canvas(static_cast<int>(p));
      rendered += cv.inked_pixels();
      std::uint64_t wrong = 0;
      for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint8_t want = (planes[p][std::size_t{r} * bytes + x / 4] >> (6 - 2 * (x % 4))) & 3;
          if (want != 0) ++inked;
          if (cv.pixel(top + r, left + x) != want) ++wrong;
          const std::uint16_t ink = cv.ink(top + r, left + x);
          if (want != 0 && (ink < 1 || ink > maxInk)) ++wrong;
        }
      EXPECT_EQ(wrong, 0u) << "plane " << p;
    }
    EXPECT_EQ(rendered, inked) << "nothing printed outside the input";
  }

  board::SwathRenderer renderer_;
};

}  // namespace palvor::lab
