// Entry point of the benchmark program, and the inputs it shares.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "bench/bench_support.hpp"
#include "bench/floor_kernels.hpp"
#include "bench/inputs.hpp"
#include "library/fp_guard.hpp"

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
    std::vector<double> series = Input(n);
    std::vector<double> last(series.size()), scratch(series.size());
    const std::int32_t p = kernels::Mode1Fused(series.data(), n, tol, last.data(), scratch.data());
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
