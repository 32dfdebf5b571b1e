// The fast kernels and their plain forms, one call each, for the benchmarks
// (fast_bench.cpp) and the timing entry of the NumPy comparison
// (call_timer.cpp). Level kPlain runs the plain loop (the floor kernels where
// there is one); the others the kernels of that level, or nothing where the
// level has none (the result is then false).
#pragma once

#include <cstdint>
#include <vector>

#include "bench/floor_kernels.hpp"
#include "common/formulas.hpp"
#include "fast/fast.hpp"

namespace kestravol::bench {

enum class FastKernel : int {
  kSum = 0,           // the plain mean's running sum
  kLinearSum = 1,     // the linear mean's running sum
  kQuadraticSum = 2,  // the quadratic mean's running sum
  kDeviation = 3,     // the deviation's sum of squares
  kQuotients = 4,     // standardisation's quotients
  kPass = 5,          // the three-point pass with its range scan
  kScan = 6,          // a range scan
  kChange = 7,        // mode 1's stretch and change sum
};
inline constexpr int kFastKernelCount = 8;

// The buffers of one kernel's runs: the input `x`, a second series `y`
// (mode 1's last copy), an output `out`, and the parameters a run would
// use on x.
struct KernelBuffers {
  std::vector<double> x, y, out;
  double m = 0.0, dev = 1.0;
  LinearMap map;
  explicit KernelBuffers(const std::vector<double>& input) : x(input), y(input), out(input.size()) {
    const auto n = static_cast<std::int32_t>(x.size());
    m = PlainMeanOf(kernels::SerialRoundedSum(x.data(), n), n);
    dev = kernels::DeviationSweep(x.data(), n, m);
    ValueRange found;
    for (const double v : x) ScanValue(v, found);
    map = MapOnto(found, found.lo * 1.25, found.hi * 1.25);
  }
};

// One run of `kernel` at `level`; false where the level has no such kernel.
inline bool RunKernel(FastKernel kernel, fast::Level level, KernelBuffers& b) {
  const auto n = static_cast<std::int32_t>(b.x.size());
  const double* const x = b.x.data();
  double* const out = b.out.data();
  double sum = 0.0;
  if (level == fast::Level::kPlain) {
    const Ext slope(b.map.slope), intercept(b.map.intercept);
    switch (kernel) {
      case FastKernel::kSum:
        sum = kernels::SerialRoundedSum(x, n);
        break;
      case FastKernel::kLinearSum:
      case FastKernel::kQuadraticSum: {
        const bool quadratic = kernel == FastKernel::kQuadraticSum;
        for (std::int64_t i = n - 1; i >= 0; --i) {
          sum = AddWeighted(sum, Ext(quadratic ? (n - i) * (n - i) : n - i), x[i]);
        }
        break;
      }
      case FastKernel::kDeviation:
        sum = kernels::DeviationSweep(x, n, b.m);
        break;
      case FastKernel::kQuotients:
        kernels::QuotientSweep(x, out, n, b.m, b.dev);
        break;
      case FastKernel::kPass: {
        ValueRange found;
        Smooth3(x, n, [&](std::int32_t i, double v) {
          out[i] = v;
          ScanValue(v, found);
        });
        sum = found.lo;
        break;
      }
      case FastKernel::kScan: {
        ValueRange found;
        for (std::int32_t i = 0; i < n; ++i) ScanValue(x[i], found);
        sum = found.hi;
        break;
      }
      case FastKernel::kChange:
        // Both forms start from copies of the input, work and last alike.
        CopyBits(out, x, n);
        CopyBits(b.y.data(), x, n);
        for (std::int32_t i = n - 1; i >= 0; --i) {
          const double v = Stretched(slope, intercept, out[i]);
          sum = AddSquaredDifference(sum, v, b.y[i]);
          b.y[i] = v;
        }
        break;
    }
    b.out[0] = sum;
    return true;
  }
  const fast::Kernels* const k = fast::KernelsOf(level);
  if (k == nullptr) return false;
  ValueRange found;
  switch (kernel) {
    case FastKernel::kSum:
      return k->sum_down != nullptr && k->sum_down(x, n, sum, nullptr);
    case FastKernel::kLinearSum:
    case FastKernel::kQuadraticSum:
      return k->weighted_sum_down != nullptr &&
             k->weighted_sum_down(x, n, kernel == FastKernel::kLinearSum ? 1 : 2, sum, nullptr);
    case FastKernel::kDeviation:
      return k->deviation_sum != nullptr && k->deviation_sum(x, n, b.m, sum, nullptr);
    case FastKernel::kQuotients:
      return k->quotients != nullptr && k->quotients(x, out, n, b.m, b.dev, nullptr);
    case FastKernel::kPass:
      return k->pass != nullptr && k->pass(x, out, n, &found, nullptr);
    case FastKernel::kScan:
      return k->scan != nullptr && k->scan(x, n, true, found, nullptr);
    case FastKernel::kChange:
      CopyBits(out, x, n);
      CopyBits(b.y.data(), x, n);
      return k->change_sum != nullptr && k->change_sum(out, b.y.data(), n, &b.map, sum, nullptr);
  }
  return false;
}

}  // namespace kestravol::bench
