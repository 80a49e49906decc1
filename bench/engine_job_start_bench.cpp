// The per-job work of the engine's job start that grows with the job: the
// byte offset tables (32 tables of 116,640 entries), the soften table of each
// level, and planning, mapping and releasing the buffers of a wide job. No
// network; each figure is the cost one job start pays once.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/soft_dots.h"

namespace {

using namespace palvor::engine;

void ByteOffsetTables(benchmark::State& state) {
  palvor::link::PrinterParaBlock p{};
  JobProp job;
  job.XDPI = 720;
  for (auto _ : state) {
    gOffsetTableSwitch = true;
    Kest_BuildByteOffsetTable(job, p, SlotContext{2, 20000});
    benchmark::DoNotOptimize(gByteOffsetRev[15][MAX_SLICE_NUMBER - 1]);
  }
  state.counters["entries/s"] =
      benchmark::Counter(32.0 * MAX_SLICE_NUMBER * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(ByteOffsetTables)->Unit(benchmark::kMillisecond);

// Argument: soften level (0 doubles 45 rows, 2 copies 54, 3 fills).
void SoftenTable(benchmark::State& state) {
  std::vector<std::uint8_t> table(kSoftWorkBytes);
  PassInfo info;
  info.BaseDpi = 180;
  info.Pass = 4;
  info.SoftenLevel = static_cast<std::uint8_t>(state.range(0));
  info.SoftLines = static_cast<std::uint16_t>((180 - Kest_PassSoftDotCount(180, 4, info.SoftenLevel)) / 4);
  for (auto _ : state) {
    BuildSoftenTable360(table, info);
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(SoftenTable)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// A 2.5 m wide job at 720 x 720, ten colours: plan, map, touch one byte per
// page of the source buffers (what the first rows of a job do), release.
void WideJobBuffers(benchmark::State& state) {
  palvor::link::PrinterParaBlock p{};
  p[0xE6] = 4;
  JobProp job;
  job.XDPI = 720;
  job.YDPI = 720;
  job.Width = 70000;
  job.BytesPerLine = 17500;
  job.Colors = 10;
  job.Pass = 4;
  const JobRecord r = Kest_RecordJobValues(job);
  const SliceSize slices = Kest_CalcSliceSize(720, job.Width, p);
  const std::uint32_t maxOffset = Kest_CalcMaxOffset(720, p);
  for (auto _ : state) {
    const JobBufferPlan plan = Kest_PlanJobBuffers(Kest_JobPlanInputs(720, 720, job.Width + 4 * 720, job, p, {}, r,
                                                                      maxOffset, false, slices.MaxSwathSize));
    if (Kest_AllocJobBuffers(plan) != 1) {
      state.SkipWithError("not enough memory for the job");
      break;
    }
    for (std::size_t i = 0; i < plan.Planes; ++i)
      for (std::uint64_t at = 0; at < plan.SourceBytes; at += 4096) gJobBuffers.SrcImageBuf[0][i][at] = 1;
    state.counters["planMiB"] = static_cast<double>(plan.TotalBytes >> 20);
    Kest_FreeJobBuffers();
  }
}
BENCHMARK(WideJobBuffers)->Unit(benchmark::kMillisecond);

}  // namespace
