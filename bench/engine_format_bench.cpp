// The XP600 head formatter alone: one head (six channels of 180 nozzle rows)
// of a 2.5 m wide pass at 360 dpi (8,860 bytes per row), the fast core against
// the literal one in the same run. Argument 0: core (0 fast, 1 literal);
// argument 1: share of non-zero source bytes in per cent. Counter MB/s: raster
// bytes of the six planes formatted per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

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

}  // namespace
