// The floor kernels (floor_kernels.hpp), on the same inputs as the library's
// operations in operations_bench.cpp.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/floor_kernels.hpp"
#include "bench/inputs.hpp"

namespace kestravol::bench {
namespace {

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

// Standardisation's sweeps after the mean: the deviation, the quotients.
void FloorDeviationSweep(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  const double m = kernels::SerialRoundedSum(x.data(), n) / n;
  for (auto _ : state) benchmark::DoNotOptimize(kernels::DeviationSweep(x.data(), n, m));
  PerElement(state, n);
}
BENCHMARK(FloorDeviationSweep)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

void FloorQuotientSweep(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  std::vector<double> dest(x.size());
  const double m = kernels::SerialRoundedSum(x.data(), n) / n;
  const double dev = kernels::DeviationSweep(x.data(), n, m);
  for (auto _ : state) {
    kernels::QuotientSweep(x.data(), dest.data(), n, m, dev);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(FloorQuotientSweep)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

// The latency bound of a standardisation without smoothing: two binary64
// add chains (the sum and the sum of squares, each step waiting on the one
// before) and one elementwise quotient sweep, in plain binary64 arithmetic:
// what no exact run can beat, for the whole call with no smoothing to be
// measured against.
void FloorLatencyBound(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double>& x = Input(n);
  std::vector<double> dest(x.size());
  for (auto _ : state) {
    double s = 0.0;
    for (std::int32_t i = n - 1; i >= 0; --i) s = s + x[i];
    const double m = s / n;
    double q = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      const double d = x[i] - m;
      q = q + d * d;
    }
    const double dev = __builtin_sqrt(q / n);
    for (std::int32_t i = 0; i < n; ++i) dest[i] = (x[i] - m) / dev;
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(FloorLatencyBound)->ArgName("n")->ArgsProduct({kLengths})->UseRealTime();

}  // namespace
}  // namespace kestravol::bench
