// The timing entry of bench/numpy_compare.py: times calls inside the
// process, so that the figures hold no cost of the Python binding. Loaded
// with ctypes; the whole calls go through the ArrSmtNorm that the script
// passes in (any build of the library), the kernels through this build's.
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/inputs.hpp"
#include "bench/kernel_timing.hpp"
#include "library/fp_guard.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ArrSmtNormFn = void (*)(double, std::int32_t, const double*, std::int32_t, std::int32_t);

}  // namespace

extern "C" {

// The benchmarks' periodic input of n values (bench/inputs.hpp).
__attribute__((visibility("default"))) void FillPeriodic(double* out, std::int32_t n) {
  const std::vector<double> x = kestravol::bench::PeriodicSeries(n);
  for (std::int32_t i = 0; i < n; ++i) out[i] = x[static_cast<std::size_t>(i)];
}

// Seconds per call of `fn` over `reps` calls, after one call not timed.
__attribute__((visibility("default"))) double TimeCalls(void* fn, double tol, std::int32_t n,
                                                        const double* x, std::int32_t smooth,
                                                        std::int32_t mean, std::int32_t reps) {
  const auto call = reinterpret_cast<ArrSmtNormFn>(fn);
  call(tol, n, x, smooth, mean);
  const auto t0 = Clock::now();
  for (std::int32_t r = 0; r < reps; ++r) call(tol, n, x, smooth, mean);
  return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
}

// Seconds per run of a kernel (bench/kernel_timing.hpp) at a level, or -1
// where the level has no such kernel.
__attribute__((visibility("default"))) double TimeKernel(std::int32_t kernel, std::int32_t level,
                                                         std::int32_t n, const double* x,
                                                         std::int32_t reps) {
  using namespace kestravol::bench;
  kestravol::FpGuard guard;
  KernelBuffers buffers(std::vector<double>(x, x + n));
  const auto k = static_cast<FastKernel>(kernel);
  const auto l = static_cast<kestravol::fast::Level>(level);
  if (!RunKernel(k, l, buffers)) return -1.0;
  const auto t0 = Clock::now();
  for (std::int32_t r = 0; r < reps; ++r) RunKernel(k, l, buffers);
  return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
}

}  // extern "C"
