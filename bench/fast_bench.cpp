// The fast kernels at every level this CPU has, beside their plain forms.
#include <benchmark/benchmark.h>

#include <cstdint>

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

}  // namespace
}  // namespace kestravol::bench
