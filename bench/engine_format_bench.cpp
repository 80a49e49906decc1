// The pass splitter and the XP600 head formatter, each alone. Formatter: one head (six channels of 180 nozzle rows)
// of a 2.5 m wide pass at 360 dpi (8,860 bytes per row), the fast core against
// the literal one in the same run. Argument 0: core (0 fast, 1 literal);
// argument 1: share of non-zero source bytes in per cent. Counter MB/s: raster
// bytes of the six planes formatted per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/intake_tables.h"
#include "engine/pass_splitter.h"
#include "engine/xp600_format.h"

namespace {

using namespace palvor::engine;

constexpr std::uint32_t kStride = 8860;

void XP600Format(benchmark::State& state) {
  const bool literal = state.range(0) == 1;
  const auto inked = static_cast<std::uint32_t>(state.range(1));
  std::mt19937 rng(5);
  std::vector<std::vector<std::uint8_t>> planes(6, std::vector<std::uint8_t>(std::size_t{540} * kStride));
  for (auto& p : planes)
    for (auto& v : p) v = rng() % 100 < inked ? static_cast<std::uint8_t>(rng() | 1) : 0;
  SixPlanes six;
  for (int i = 0; i < 6; ++i) six[i] = planes[i];
  FmtInfo f;
  f.LineStride = kStride;
  f.Colors = 6;
  f.RowMapA = {0, 1, 2, 3, 4, 5};
  f.ChannelMap = kChannelMap;
  const std::uint32_t columns = 4 * kStride + 512;
  f.OutSize = columns * 360;
  FormatEnv env;
  env.XDPI = 360;
  for (std::uint32_t s = 0; s < 32; ++s) env.SlotOffset[s] = 16 + 24 * (s % 8) + (s / 8) * 4;
  std::vector<std::uint8_t> out(f.OutSize);
  const FmtJob job = Kest_FormatSlots(FmtVariant::Normal, six, {}, {}, f, env, 0);
  std::uint32_t first = 0, last = 0;
  for (auto _ : state) {
    if (literal)
      Kest_FormatRunLiteral(job, out, f, env, first, last);
    else
      Kest_FormatRun(job, out, f, env, first, last);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(last);
  }
  state.counters["MB/s"] = benchmark::Counter(6.0 * 180 * kStride * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(XP600Format)
    ->ArgNames({"literal", "inked%"})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 50})
    ->Args({1, 50})
    ->Args({0, 5})
    ->Args({1, 5})
    ->Unit(benchmark::kMillisecond);

// One pass of a six-colour job 8,860 bytes wide through Kest_PassProcess.
// Argument 0: print mode (0: 720 dpi, 4 passes; 1: 360 dpi, 4 passes, the
// even/odd pick); argument 1: soften level. Counter MB/s: pass bytes written.
void PassSplit(benchmark::State& state) {
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  const std::uint32_t L = mode == 1 ? 2 * kStride : kStride;
  const std::uint32_t ydpi = mode == 1 ? 360 : 720;
  const std::uint32_t strip = ydpi;
  std::mt19937 rng(6);
  std::vector<std::vector<std::uint8_t>> src(6, std::vector<std::uint8_t>(std::size_t{strip} * L));
  std::vector<std::vector<std::uint8_t>> pass(6, std::vector<std::uint8_t>(std::size_t{180} * kStride));
  SplitBuffers bufs;
  for (int c = 0; c < 6; ++c) {
    for (auto& v : src[c]) v = static_cast<std::uint8_t>(rng());
    bufs.Src[0][c] = src[c];
    bufs.Pass[c] = pass[c];
  }
  std::vector<std::uint32_t> rows(strip);
  RowFifo fifo{rows.data(), strip, 0};
  for (std::uint32_t i = 0; i < strip; ++i) Kest_PushFifoRow(fifo, i);
  std::vector<std::uint8_t> table(std::size_t{180} * 900, 0xF3);
  Kest_BuildHalfTables();
  SplitEnv env;
  env.Fifo = &fifo;
  env.Soften = SoftenTable{table, 900, 48};
  env.HalfEven = &gHalfTableEven;
  env.HalfOdd = &gHalfTableOdd;
  PassInfo info;
  info.Pass = 4;
  info.TruePass = 1;
  info.Colors = 6;
  info.bytesperline = kStride;
  info.BaseDpi = 180;
  info.YDPI = ydpi;
  info.NozzleDpi = 180;
  info.SoftLines = 33;
  info.SoftenLevel = static_cast<std::uint8_t>(state.range(1));
  info.PrintMode = mode;
  std::uint32_t seq = 0;
  for (auto _ : state) {
    info.EmptyPass = 0;
    info.DirMode = 2;
    Kest_PassProcess(bufs, env, info, seq);
    benchmark::DoNotOptimize(pass[5].data());
  }
  state.counters["MB/s"] = benchmark::Counter(6.0 * 180 * kStride * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(PassSplit)->ArgNames({"mode", "level"})->Args({0, 0})->Args({0, 3})->Args({1, 0})->Args({1, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
