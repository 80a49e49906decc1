// Raster throughput of the whole intake: a dense 6-colour 360 x 720 dpi job of
// four passes through the line intake (staging, delay rings, row store,
// splitter, formatter, swath builder), with the link stubbed by a thread that
// frees every ready swath at once. No network. Figure: raster MB/s on one core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "engine/driver.h"
#include "engine/driver_jobparts.h"
#include "engine/head_geometry.h"
#include "engine/intake_tables.h"
#include "engine/job_buffers.h"
#include "engine/line_intake.h"
#include "engine/pass_info.h"
#include "link/net_link.h"
#include "link/swath_queue.h"
#include "platform/clock.h"

namespace {

using namespace palvor::engine;
namespace link = palvor::link;

void IntakeDense6Colour(benchmark::State& state) {
  palvor::platform::FakeClock clock;
  palvor::platform::ScopedClock scoped(clock);
  ResetDriverState();
  link::gPrinterPara.fill(0);
  link::gPrinterPara[0xE6] = 0x44;  // layout 4, no leading rows
  link::gPrinterPara[0x43] = 3;
  link::gPrinterPara[0x32] = 10;
  const link::ConstParaSpan p(link::gPrinterPara);
  JobProp j;
  j.XDPI = 360;
  j.YDPI = 720;
  j.Width = 14400;  // 1 m
  j.BytesPerLine = 3600;
  j.Height = 100000;
  j.Colors = 6;
  j.Bits = 1;
  j.Pass = 4;
  JobRecord r = Kest_RecordJobValues(j);
  Kest_SetPrintResoution(j, r, p, TestPrintFlags{});
  gJobProp = j;
  gJobRecord = r;
  gLineStride = j.BytesPerLine;
  gStartValues.PadLineBytes = j.BytesPerLine;
  const SliceSize slices = Kest_CalcSliceSize(j.XDPI, j.Width, p);
  gPrintSliceNum = slices.PrintSliceNum;
  MaxSwathSize = slices.MaxSwathSize;
  const JobBufferPlan plan = Kest_PlanJobBuffers(Kest_JobPlanInputs(
      j.XDPI, j.YDPI, j.Width + 4 * j.XDPI, j, p, TestPrintFlags{}, r, Kest_CalcMaxOffset(j.XDPI, p), false,
      slices.MaxSwathSize));
  link::Hr_SwathQueueInit();
  if (Kest_AllocJobBuffers(plan) != 1) {
    state.SkipWithError("buffers");
    return;
  }
  gFmtInfo = Kest_InitFormatInfo(j, r, p, TestPrintFlags{}, MaxSwathSize);
  Kest_InitPassInfo(gPassInfo, j, r, p, TestPrintFlags{});
  Kest_InitStripData(j, p, TestPrintFlags{}, j.BytesPerLine, gPassInfo.PrintMode);
  gOffsetTableSwitch = true;
  Kest_BuildByteOffsetTable(j, p, SlotContext{Kest_GetVsdIndex(r, j), gPrintSliceNum});
  Kest_BuildMirrorTable();
  Kest_ResetSwathHold();
  Kest_InitLineIntake();
  gFirstLineState = 2;

  std::atomic<bool> run{true};
  std::thread sink([&] {
    while (run.load(std::memory_order_relaxed)) {
      if (link::SwathRecord* s = link::Hr_GetReadySwath()) link::Hr_FreeSwath(s);
      else std::this_thread::yield();
    }
  });
  std::mt19937 rng(5);
  std::vector<std::uint8_t> line(j.BytesPerLine * 6);
  for (auto& b : line) b = static_cast<std::uint8_t>(rng() | 0x55);
  const std::uint32_t rows = 720;
  std::uint64_t failed = 0;
  for (auto _ : state) {
    for (std::uint32_t row = 0; row < rows; ++row)
      for (std::uint32_t c = 0; c < 6; ++c)
        if (Kest_LineIntake(line.data() + c * j.BytesPerLine, j.BytesPerLine) != IntakeResult::kTaken) ++failed;
  }
  run = false;
  sink.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rows * 6 * j.BytesPerLine);
  state.counters["swaths"] = static_cast<double>(gSwathHold.SwathCount);
  if (failed != 0) state.SkipWithError("a swath failed");
  state.counters["plan_MB"] = static_cast<double>(plan.TotalBytes) / 1e6;
  gSwathHold.Held = nullptr;
  Kest_FreeJobBuffers();
  link::Hr_SwathQueueInit();
  ResetDriverState();
}
BENCHMARK(IntakeDense6Colour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
