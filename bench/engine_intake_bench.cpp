// The whole intake on a dense 6-colour 360 x 720 dpi job of four passes
// (staging, delay rings, row store, splitter, formatter, swath builder), with
// the link stubbed by a thread that frees every ready swath at once. No
// network. Figures: raster MB/s on one core (IntakeDense6Colour), and the
// peak resident memory a job adds over its buffer plan (JobPeakMemory: the
// process's high-water mark is reset before the job and read after it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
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

// One job set up as StartPrint leaves it, buffers allocated; false when the
// buffers cannot be had.
bool StartDenseJob(JobProp& j, JobBufferPlan& plan, std::uint8_t layout = 4, std::uint32_t xdpi = 360,
                   std::uint32_t ydpi = 720, std::uint32_t colors = 6) {
  ResetDriverState();
  link::gPrinterPara.fill(0);
  link::gPrinterPara[0xE6] = static_cast<std::uint8_t>(0x40 | layout);  // no leading rows
  link::gPrinterPara[0x43] = 3;
  link::gPrinterPara[0x32] = 10;
  const link::ConstParaSpan p(link::gPrinterPara);
  j = JobProp{};
  j.XDPI = xdpi;
  j.YDPI = ydpi;
  j.Width = 14400;  // 1 m at 360 dpi
  j.BytesPerLine = 3600;
  j.Height = 100000;
  j.Colors = colors;
  j.Bits = 1;
  j.Pass = ydpi / 180;
  JobRecord r = Kest_RecordJobValues(j);
  Kest_SetPrintResoution(j, r, p, TestPrintFlags{});
  gJobProp = j;
  gJobRecord = r;
  gLineStride = j.BytesPerLine;
  gStartValues.PadLineBytes = j.BytesPerLine;
  const SliceSize slices = Kest_CalcSliceSize(j.XDPI, j.Width, p);
  gPrintSliceNum = slices.PrintSliceNum;
  MaxSwathSize = slices.MaxSwathSize;
  plan = Kest_PlanJobBuffers(Kest_JobPlanInputs(j.XDPI, j.YDPI, j.Width + 4 * j.XDPI, j, p, TestPrintFlags{}, r,
                                                Kest_CalcMaxOffset(j.XDPI, p), false, slices.MaxSwathSize));
  link::Hr_SwathQueueInit();
  if (Kest_AllocJobBuffers(plan) != 1) return false;
  gFmtInfo = Kest_InitFormatInfo(j, r, p, TestPrintFlags{}, MaxSwathSize);
  Kest_InitPassInfo(gPassInfo, j, r, p, TestPrintFlags{});
  Kest_InitStripData(j, p, TestPrintFlags{}, j.BytesPerLine, gPassInfo.PrintMode);
  gOffsetTableSwitch = true;
  Kest_BuildByteOffsetTable(j, p, SlotContext{Kest_GetVsdIndex(r, j), gPrintSliceNum});
  Kest_BuildMirrorTable();
  Kest_ResetSwathHold();
  Kest_InitLineIntake();
  gFirstLineState = 2;
  return true;
}

void EndDenseJob() {
  gSwathHold.Held = nullptr;
  Kest_FreeJobBuffers();
  link::Hr_SwathQueueInit();
  ResetDriverState();
}

// Frees every ready swath at once while it lives.
class SwathSink {
public:
  SwathSink()
      : thread_([this] {
          while (run_.load(std::memory_order_relaxed)) {
            if (link::SwathRecord* s = link::Hr_GetReadySwath()) link::Hr_FreeSwath(s);
            else std::this_thread::yield();
          }
        }) {}
  ~SwathSink() {
    run_ = false;
    thread_.join();
  }

private:
  std::atomic<bool> run_{true};
  std::thread thread_;
};

void IntakeDense6Colour(benchmark::State& state) {
  palvor::platform::FakeClock clock;
  palvor::platform::ScopedClock scoped(clock);
  JobProp j;
  JobBufferPlan plan;
  if (!StartDenseJob(j, plan)) {
    state.SkipWithError("buffers");
    return;
  }
  auto sink = std::make_unique<SwathSink>();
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
  sink.reset();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rows * 6 * j.BytesPerLine);
  state.counters["swaths"] = static_cast<double>(gSwathHold.SwathCount);
  if (failed != 0) state.SkipWithError("a swath failed");
  state.counters["plan_MB"] = static_cast<double>(plan.TotalBytes) / 1e6;
  EndDenseJob();
}
BENCHMARK(IntakeDense6Colour)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same intake on the layouts whose heads print from the row groups of
// modes 6 and 7 (8 to 11), beside layout 4 in modes 0 and 1: raster MB/s, one
// core. Arguments: head layout, XDPI, YDPI, colours. Goal: no layout below
// 0.8 of layout 4 at the same resolution and colour count per raster byte
// (with eight colours layout 4 prints white on three nozzle rows, as 9 to 11
// print white and varnish).
void IntakeByLayout(benchmark::State& state) {
  palvor::platform::FakeClock clock;
  palvor::platform::ScopedClock scoped(clock);
  const auto layout = static_cast<std::uint8_t>(state.range(0));
  const auto colors = static_cast<std::uint32_t>(state.range(3));
  JobProp j;
  JobBufferPlan plan;
  if (!StartDenseJob(j, plan, layout, static_cast<std::uint32_t>(state.range(1)),
                     static_cast<std::uint32_t>(state.range(2)), colors)) {
    state.SkipWithError("buffers");
    return;
  }
  auto sink = std::make_unique<SwathSink>();
  std::mt19937 rng(5);
  const std::uint32_t bytes = 3600;
  std::vector<std::uint8_t> line(std::size_t{bytes} * colors);
  for (auto& b : line) b = static_cast<std::uint8_t>(rng() | 0x55);
  const std::uint32_t rows = 720;
  std::uint64_t failed = 0;
  for (auto _ : state) {
    for (std::uint32_t row = 0; row < rows; ++row)
      for (std::uint32_t c = 0; c < colors; ++c)
        if (Kest_LineIntake(line.data() + std::size_t{c} * bytes, bytes) != IntakeResult::kTaken) ++failed;
  }
  sink.reset();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rows * colors * bytes);
  state.counters["mode"] = gPassInfo.PrintMode;
  state.counters["pass"] = gPassInfo.Pass;
  if (failed != 0) state.SkipWithError("a swath failed");
  EndDenseJob();
}
BENCHMARK(IntakeByLayout)
    ->ArgNames({"layout", "x", "y", "colors"})
    ->Args({4, 360, 720, 6})
    ->Args({4, 720, 720, 6})
    ->Args({4, 360, 720, 8})
    ->Args({4, 720, 720, 8})
    ->Args({4, 360, 1080, 6})
    ->Args({4, 720, 1080, 6})
    ->Args({8, 360, 1080, 6})
    ->Args({8, 720, 1080, 6})
    ->Args({9, 360, 720, 6})
    ->Args({9, 720, 720, 6})
    ->Args({9, 360, 720, 8})
    ->Args({9, 720, 720, 8})
    ->Args({10, 360, 720, 6})
    ->Args({10, 720, 720, 8})
    ->Args({11, 360, 720, 6})
    ->Args({11, 720, 720, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A field of /proc/self/status in bytes (VmRSS, VmHWM), or -1.
long long StatusBytes(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return -1;
}

// Resets the process's resident high-water mark to its current size.
bool ResetPeakRss() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Peak memory of one job: from before its buffers are taken to after 1,440
// dense rows (two strips) went through the intake. Goal: peak / plan <= 1.0.
void JobPeakMemory(benchmark::State& state) {
  palvor::platform::FakeClock clock;
  palvor::platform::ScopedClock scoped(clock);
  std::mt19937 rng(6);
  std::vector<std::uint8_t> line(3600 * 6);
  for (auto& b : line) b = static_cast<std::uint8_t>(rng() | 0x55);
  auto sink = std::make_unique<SwathSink>();
  double worst = 0, planMB = 0;
  std::uint64_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!ResetPeakRss()) {
      state.SkipWithError("the peak resident size cannot be reset here");
      break;
    }
    const long long before = StatusBytes("VmRSS");
    state.ResumeTiming();
    JobProp j;
    JobBufferPlan plan;
    if (!StartDenseJob(j, plan)) {
      state.SkipWithError("buffers");
      break;
    }
    for (std::uint32_t row = 0; row < 1440; ++row)
      for (std::uint32_t c = 0; c < 6; ++c)
        if (Kest_LineIntake(line.data() + c * j.BytesPerLine, j.BytesPerLine) != IntakeResult::kTaken) ++failed;
    const long long peak = StatusBytes("VmHWM");
    EndDenseJob();
    if (before < 0 || peak < 0 || plan.TotalBytes == 0) {
      state.SkipWithError("no resident sizes in /proc/self/status");
      break;
    }
    planMB = static_cast<double>(plan.TotalBytes) / 1e6;
    worst = std::max(worst, static_cast<double>(peak - before) / static_cast<double>(plan.TotalBytes));
  }
  sink.reset();
  if (failed != 0) state.SkipWithError("a swath failed");
  state.counters["plan_MB"] = planMB;
  state.counters["peak_over_plan"] = worst;
}
BENCHMARK(JobPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
