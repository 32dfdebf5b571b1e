// Entry point of the benchmark program, and the inputs it shares.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "bench/bench_support.hpp"
#include "bench/inputs.hpp"
#include "library/fp_guard.hpp"
#include "smoothing/modes.hpp"
#include "tests/support/series_smoothing.hpp"

namespace kestravol::bench {

const std::vector<double>& Input(std::int32_t n) {
  static std::map<std::int32_t, std::vector<double>> inputs;
  auto it = inputs.find(n);
  if (it == inputs.end()) it = inputs.emplace(n, PeriodicSeries(n)).first;
  return it->second;
}

std::int32_t PassesOf(std::int32_t n, double tol) {
  static std::map<std::pair<std::int32_t, double>, std::int32_t> passes;
  const auto key = std::make_pair(n, tol);
  auto it = passes.find(key);
  if (it == passes.end()) {
    const std::vector<double>& x = Input(n);
    Series series;
    if (!series.Create(n)) std::abort();
    CopyBits(series.Data(), x.data(), n);
    std::int32_t p = 0;
    const PassObserver count{[](void* passes_made, std::int32_t made, double) {
                               *static_cast<std::int32_t*>(passes_made) = made;
                               return true;
                             },
                             &p};
    if (SmoothSeries(1, series, tol, &count) != Status::kDone) std::abort();
    it = passes.emplace(key, p).first;
  }
  return it->second;
}

}  // namespace kestravol::bench

int main(int argc, char** argv) {
  // The kernels run outside the library's floating-point guard: give them
  // the model's precision and rounding, as the library's load does.
  kestravol::SetModelPrecision();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
