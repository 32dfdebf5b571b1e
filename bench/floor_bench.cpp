// The floor kernels (floor_kernels.hpp), on the same inputs as the library's
// operations in operations_bench.cpp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/floor_kernels.hpp"
#include "bench/inputs.hpp"

namespace kestravol::bench {
namespace {

using Clock = std::chrono::steady_clock;

void FloorSmooth3(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  std::vector<double> dest(x.size());
  for (auto _ : state) {
    kernels::SmoothKernel(x.data(), dest.data(), n);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(FloorSmooth3)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

void FloorSerialSum(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  for (auto _ : state) benchmark::DoNotOptimize(kernels::SerialRoundedSum(x.data(), n));
  PerElement(state, n);
}
BENCHMARK(FloorSerialSum)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

// One fused mode-1 iteration, repeated on the series it leaves, stretched
// onto the input's range every time as in a run.
void FloorMode1Iteration(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  kernels::Range in;
  for (std::int32_t i = n - 1; i >= 0; --i) kernels::ScanStep(x[i], in);
  std::vector<double> last = x, scratch(x.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernels::Mode1Iteration(last.data(), scratch.data(), n, in.lo, in.hi));
  }
  PerElement(state, n);
}
BENCHMARK(FloorMode1Iteration)
    ->ArgName("n")
    ->ArgsProduct({kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The whole of smoothing mode 1 with the fused iteration, from the input
// every time, into arrays made once; the copy of the input left out.
void FloorMode1Run(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  std::vector<double> series(x.size()), last(x.size()), scratch(x.size());
  std::int32_t passes = 0;
  for (auto _ : state) {
    series = x;
    const auto t0 = Clock::now();
    passes = kernels::Mode1Fused(series.data(), n, kTolModerate, last.data(), scratch.data());
    const auto t1 = Clock::now();
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  PerElement(state, n);
  PerElementPass(state, n, passes);
}
BENCHMARK(FloorMode1Run)
    ->ArgName("n")
    ->ArgsProduct({kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

void FloorStandardize(benchmark::State& state) {
  const auto mean_mode = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const std::vector<double>& x = Input(n);
  std::vector<double> dest(x.size());
  double mean = 0.0, dev = 0.0;
  for (auto _ : state) {
    kernels::StandardizeKernel(x.data(), dest.data(), n, mean_mode, mean, dev);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(FloorStandardize)
    ->ArgNames({"mean", "n"})
    ->ArgsProduct({{0, 1, 2}, kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Standardisation's sweeps one by one: the mean (per mean mode), the
// deviation, the quotients.
void FloorMeanSweep(benchmark::State& state) {
  const auto mean_mode = static_cast<std::int32_t>(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(1));
  const std::vector<double>& x = Input(n);
  for (auto _ : state) benchmark::DoNotOptimize(kernels::MeanSweep(x.data(), n, mean_mode));
  PerElement(state, n);
}
BENCHMARK(FloorMeanSweep)
    ->ArgNames({"mean", "n"})
    ->ArgsProduct({{0, 1, 2}, kLengths})
    ->UseRealTime();

void FloorDeviationSweep(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  const double m = kernels::MeanSweep(x.data(), n, 0);
  for (auto _ : state) benchmark::DoNotOptimize(kernels::DeviationSweep(x.data(), n, m));
  PerElement(state, n);
}
BENCHMARK(FloorDeviationSweep)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

void FloorQuotientSweep(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  std::vector<double> dest(x.size());
  const double m = kernels::MeanSweep(x.data(), n, 0);
  const double dev = kernels::DeviationSweep(x.data(), n, m);
  for (auto _ : state) {
    kernels::QuotientSweep(x.data(), dest.data(), n, m, dev);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(FloorQuotientSweep)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

}  // namespace
}  // namespace kestravol::bench
