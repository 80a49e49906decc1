// The board's renderer: a job of any layout, mode and resolution, any
// parameter block, then swaths of any header and data (the header's DataSize
// made to match the data when the selector asks, so that the decode itself is
// reached). The canvases must stay within their limits whatever arrives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "board/swath_render.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::board;

namespace {
constexpr int kLayouts[8] = {0, 4, 6, 8, 9, 10, 11, 12};
constexpr int kModes[8] = {0, 1, 2, 5, 6, 7, 0x68, 3};
constexpr std::uint32_t kDpi[8] = {180, 270, 300, 360, 540, 720, 1080, 2880};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  RenderLimits lim;
  lim.max_rows = 4096;
  lim.max_columns = 8192;
  lim.max_cells = 1 << 20;
  SwathRenderer r(lim);
  const std::uint8_t sel = in.u8(), dpi = in.u8(), pass = in.u8(), colors = in.u8();
  RenderJob job;
  job.layout = kLayouts[sel & 7];
  job.mode = kModes[(sel >> 3) & 7];
  job.test_print = (sel & 0x40) != 0;
  job.xdpi = kDpi[dpi & 7];
  job.ydpi = kDpi[(dpi >> 3) & 7];
  job.pass = pass % 17;
  job.colors = colors % 13;
  job.lines_per_pass = (sel & 0x80) != 0 ? pass : 0;
  r.set_job(job);
  std::array<std::uint8_t, 528> block{};
  const auto b = in.record(block.size());
  std::copy(b.begin(), b.end(), block.begin());
  const std::uint16_t firmware = in.u16();
  while (!in.empty()) {
    const std::uint8_t op = in.u8();
    std::vector<std::uint8_t> header(1408, 0);
    const auto h = in.record(header.size());
    std::copy(h.begin(), h.end(), header.begin());
    const auto d = in.record(16384);
    if ((op & 1) != 0) {
      header[0] = 0x09;
      header[1] = 0x47;
    }
    if ((op & 2) != 0) {
      const auto n = static_cast<std::uint32_t>(d.size());
      for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    r.render(header, d, block, firmware);
    for (int p = 0; p < 12; ++p) {
      const Canvas cv = r.canvas(p);
      if (cv.empty()) continue;
      if (cv.bottom() - cv.top() > lim.max_rows || cv.width() > lim.max_columns) std::abort();
    }
  }
  return 0;
}
