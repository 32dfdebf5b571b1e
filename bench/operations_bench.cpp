// The library's internal operations, one at a time, on the same inputs as
// the floor kernels beside them (floor_bench.cpp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "bench/bench_support.hpp"
#include "bench/inputs.hpp"
#include "common/series.hpp"
#include "core/core.hpp"
#include "smoothing/modes.hpp"
#include "tests/support/series_smoothing.hpp"

namespace kestravol::bench {
namespace {

using Clock = std::chrono::steady_clock;

Series SeriesOf(const std::vector<double>& x) {
  Series s;
  if (!s.Create(static_cast<std::int32_t>(x.size()))) std::abort();
  CopyBits(s.Data(), x.data(), s.Count());
  return s;
}

void LibSmooth3(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const Series source = SeriesOf(Input(n));
  Series dest = SeriesOf(Input(n));
  for (auto _ : state) {
    Smooth3(source, dest);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(LibSmooth3)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

// In place, through its own scratch series: repeated passes over one series.
void LibSmoothPass(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  Series series = SeriesOf(Input(n));
  for (auto _ : state) {
    if (!SmoothPass(series)) std::abort();
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(LibSmoothPass)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

// Onto the range the series already has: every call scans and rewrites.
void LibRestoreRange(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  Series series = SeriesOf(Input(n));
  for (auto _ : state) {
    RestoreRange(series, -1.5, 1.5);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(LibRestoreRange)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

// One pass of smoothing mode 1 as SmoothSeries makes it, repeated on the
// series it leaves and stretched onto the input's range every time.
void LibConvergePass(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  ValueRange in;
  for (std::int32_t i = n - 1; i >= 0; --i) ScanValue(x[i], in);
  Series last = SeriesOf(x);
  Series scratch = SeriesOf(x);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConvergePass(last.Data(), scratch.Data(), n, in.lo, in.hi));
  }
  PerElement(state, n);
}
BENCHMARK(LibConvergePass)
    ->ArgName("n")
    ->ArgsProduct({kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Modes 0 and 2 on the series left by the previous iteration (their cost does
// not depend on the values); mode 1 from the input every time, the copy of
// the input left out of the time.
void LibSmoothSeries(benchmark::State& state) {
  const auto mode = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const std::vector<double>& x = Input(n);
  Series series = SeriesOf(x);
  for (auto _ : state) {
    if (mode == 1) CopyBits(series.Data(), x.data(), n);
    const auto t0 = Clock::now();
    if (SmoothSeries(mode, series, kTolModerate) != Status::kDone) std::abort();
    const auto t1 = Clock::now();
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  PerElement(state, n);
  if (mode == 1) PerElementPass(state, n, PassesOf(n, kTolModerate));
}
BENCHMARK(LibSmoothSeries)
    ->ArgNames({"mode", "n"})
    ->ArgsProduct({{0, 1, 2}, kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

void LibStandardize(benchmark::State& state) {
  const auto mean_mode = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const Series source = SeriesOf(Input(n));
  Series dest = SeriesOf(Input(n));
  double mean = 0.0, dev = 0.0;
  for (auto _ : state) {
    Standardize(n, source, dest, mean, dev, mean_mode);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(LibStandardize)
    ->ArgNames({"mean", "n"})
    ->ArgsProduct({{0, 1, 2}, kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestravol::bench
