// The kernels of every level's table, one call each, for the benchmarks
// (fast_bench.cpp) and the timing entry of the NumPy comparison
// (call_timer.cpp): the plain table at kPlain, every other level's own
// kernels beside it.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/floor_kernels.hpp"
#include "common/formulas.hpp"
#include "common/series.hpp"
#include "fast/fast.hpp"

namespace kestravol::bench {

enum class FastKernel : int {
  kSum = 0,           // the equal-weight mean's running sum
  kLinearSum = 1,     // the linear mean's running sum
  kQuadraticSum = 2,  // the quadratic mean's running sum
  kDeviation = 3,     // the deviation's sum of squares
  kQuotients = 4,     // standardisation's quotients
  kPass = 5,          // the three-point pass with its range scan
  kScan = 6,          // a range scan
  kChange = 7,        // mode 1's stretch and change sum
  kPassAlone = 8,     // the three-point pass without a scan (modes 2 and 0)
};
inline constexpr int kFastKernelCount = 9;

// The buffers of one kernel's runs: the input `x`, a second series `y`
// (mode 1's last copy), an output `out`, and the parameters a run would
// use on x.
struct KernelBuffers {
  std::vector<double> x, y, out;
  double m = 0.0, dev = 1.0;
  LinearMap map;
  explicit KernelBuffers(const std::vector<double>& input) : x(input), y(input), out(input.size()) {
    const auto n = static_cast<std::int32_t>(x.size());
    m = EqualMeanOf(kernels::SerialRoundedSum(x.data(), n), n);
    dev = kernels::DeviationSweep(x.data(), n, m);
    ValueRange found;
    for (const double v : x) ScanValue(v, found);
    map = MapOnto(found, found.lo * 1.25, found.hi * 1.25);
  }
};

// One run of `kernel` at `level` (the plain table at kPlain); false where
// the CPU lacks the level, or where the level's table holds the plain loop
// for this kernel (a run there would time the plain loop again).
inline bool RunKernel(FastKernel kernel, fast::Level level, KernelBuffers& b) {
  const auto n = static_cast<std::int32_t>(b.x.size());
  const double* const x = b.x.data();
  double* const out = b.out.data();
  const fast::Kernels* const k = fast::KernelsOf(level);
  const fast::Kernels& plain = *fast::KernelsOf(fast::Level::kPlain);
  if (k == nullptr) return false;
  const bool own = level == fast::Level::kPlain;
  ValueRange found;
  switch (kernel) {
    case FastKernel::kSum:
      if (!own && k->sum_down == plain.sum_down) return false;
      b.out[0] = k->sum_down(x, n, nullptr, nullptr);
      return true;
    case FastKernel::kLinearSum:
    case FastKernel::kQuadraticSum:
      if (!own && k->weighted_sum_down == plain.weighted_sum_down) return false;
      b.out[0] =
          k->weighted_sum_down(x, n, kernel == FastKernel::kLinearSum ? 1 : 2, nullptr, nullptr);
      return true;
    case FastKernel::kDeviation:
      if (!own && k->deviation_sum == plain.deviation_sum) return false;
      b.out[0] = k->deviation_sum(x, n, b.m, nullptr);
      return true;
    case FastKernel::kQuotients:
      if (!own && k->quotients == plain.quotients) return false;
      k->quotients(x, out, n, b.m, b.dev, nullptr);
      return true;
    case FastKernel::kPass:
      if (!own && k->pass == plain.pass) return false;
      k->pass(x, out, n, &found, nullptr);
      return true;
    case FastKernel::kPassAlone:
      if (!own && k->pass == plain.pass) return false;
      k->pass(x, out, n, nullptr, nullptr);
      return true;
    case FastKernel::kScan:
      if (!own && k->scan == plain.scan) return false;
      k->scan(x, n, true, found, nullptr);
      b.out[0] = found.hi;
      return true;
    case FastKernel::kChange:
      if (!own && k->change_sum == plain.change_sum) return false;
      // Every run starts from copies of the input, work and last alike.
      CopyBits(out, x, n);
      CopyBits(b.y.data(), x, n);
      b.out[0] = k->change_sum(out, b.y.data(), n, &b.map, nullptr);
      return true;
  }
  return false;
}

}  // namespace kestravol::bench
