// What the benchmark files share: the inputs by length, the known pass
// counts, and the per-element counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace kestravol::bench {

// The lengths every benchmark runs at.
inline const std::vector<std::int64_t> kLengths{1000, 10000, 100000, 1000000, 10000000};

// The periodic input of `n` values, made once per length.
const std::vector<double>& Input(std::int32_t n);

// Passes that smoothing mode 1 makes on Input(n) with `tol`, found once per
// length and tolerance by the fused kernel loop.
std::int32_t PassesOf(std::int32_t n, double tol);

// Counters in seconds per unit of work, shown by the console as "ns" etc.:
// `per_elem` = time / (n * iterations); with `passes`, also `per_elem_pass`.
inline void PerElement(benchmark::State& state, std::int64_t n) {
  state.counters["per_elem"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
inline void PerElementPass(benchmark::State& state, std::int64_t n, std::int32_t passes) {
  state.counters["passes"] = benchmark::Counter(passes);
  state.counters["per_elem_pass"] = benchmark::Counter(
      static_cast<double>(n) * passes,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace kestravol::bench
