// The fast kernels at every level this CPU has, beside their plain forms.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/inputs.hpp"
#include "bench/kernel_timing.hpp"

namespace kestravol::bench {
namespace {

void Kernel(benchmark::State& state) {
  const auto kernel = static_cast<FastKernel>(state.range(0));
  const auto level = static_cast<fast::Level>(state.range(1));
  const auto n = static_cast<std::int32_t>(state.range(2));
  KernelBuffers buffers(Input(n));
  if (!RunKernel(kernel, level, buffers)) {
    state.SkipWithError("no such kernel at this level");
    return;
  }
  for (auto _ : state) {
    RunKernel(kernel, level, buffers);
    benchmark::ClobberMemory();
  }
  PerElement(state, n);
}
BENCHMARK(Kernel)
    ->ArgNames({"kernel", "level", "n"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, kFastKernelCount - 1, 1), {0, 1, 2, 3}, kLengths})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The deviation's sum at 10^6 on the inputs where its tests fail most, at a
// level (0 the plain loop): the kernel against the plain loop on its worst
// inputs. Kinds: 0 the ordinary input, 1 tiny values (every square below
// the decided range), 2 subnormals, 4 every difference from the mean a hair
// from a binary64 midpoint (mean 2^-53 less a hair, values in [1, 2) with
// their last bit set), 3 stretches of those 16 to 1024 long between
// ordinary values.
void DeviationKind(benchmark::State& state) {
  const std::int64_t kind = state.range(0);
  const fast::Kernels* const k = fast::KernelsOf(static_cast<fast::Level>(state.range(1)));
  if (k == nullptr) {
    state.SkipWithError("no such level on this CPU");
    return;
  }
  constexpr std::int32_t kN = 1000000;
  std::vector<double> x = PeriodicSeries(kN);
  std::int32_t stretch = 0;
  for (std::int32_t i = 0; i < kN; ++i) {
    const double noise = NoiseOf(static_cast<std::uint64_t>(i));
    if (kind == 1) x[i] = std::ldexp(1.5 + noise, -1000 + i % 7);
    if (kind == 2) x[i] = std::ldexp(1.5 + noise, -1040 - i % 20);
    if (kind == 3) {
      // Stretch lengths 16 << (i / 2^16 % 7), tiny and ordinary in turn.
      if (i % (16 << (i / 65536 % 7)) == 0) ++stretch;
    }
    if (kind == 4 || (kind == 3 && stretch % 2 == 1)) {
      x[i] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.5 + noise) | 1u);
    }
  }
  const double m =
      kind >= 3 ? 0x1p-53 - 0x1p-66 : EqualMeanOf(kernels::SerialRoundedSum(x.data(), kN), kN);
  double sink = 0.0;
  for (auto _ : state) {
    sink += k->deviation_sum(x.data(), kN, m, nullptr);
    benchmark::DoNotOptimize(sink);
  }
  PerElement(state, kN);
}
BENCHMARK(DeviationKind)
    ->ArgNames({"kind", "level"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 2, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace kestravol::bench
