// Series of the kinds users bring, 16 distinct ones per kind and length,
// for the benchmarks that rotate them as calls on different data do (one
// array repeated would train the branch predictor on its own outcomes).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/inputs.hpp"

namespace kestravol::bench {

enum class RealKind : int {
  kUniform = 0,          // uniform in [0, 1)
  kPrices = 1,           // a random walk near 100 in cents (two decimals)
  kGrid = 2,             // a random walk rounded to 0.001
  kSeasonal = 3,         // a sine of period 50 plus noise
  kSignMixed = 4,        // uniform in [-1, 1)
  kNormal = 5,           // normal deviates
  kSparseTiny = 6,       // uniform, but in each group of 8 three neighbours near 2^-1000
  kSparseSubnormal = 7,  // the same with subnormal values
};
inline constexpr int kRealKindCount = 8;
// The number of distinct arrays rotated.
inline constexpr int kRotated = 16;

inline std::vector<double> RealSeries(RealKind kind, std::int32_t n, int copy) {
  std::vector<double> x(static_cast<std::size_t>(n));
  const std::uint64_t base = 0x51ED2701ull * static_cast<std::uint64_t>(copy + 1) << 24;
  double walk = 100.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint64_t j = base + 2 * static_cast<std::uint64_t>(i);
    const double u = NoiseOf(j) + 0.5;  // in [0, 1)
    const double u2 = NoiseOf(j + 1) + 0.5;
    double v = u;
    switch (kind) {
      case RealKind::kUniform:
        break;
      case RealKind::kPrices:
        walk += (u - 0.5) * 0.4;
        v = std::round(walk * 100.0) / 100.0;
        break;
      case RealKind::kGrid:
        // About one three-point mean in eleven an exact binary64 midpoint.
        v = std::round(u * 1000.0) / 1000.0;
        break;
      case RealKind::kSeasonal:
        v = std::sin(i * (6.283185307179586 / 50.0)) + 0.3 * (u - 0.5);
        break;
      case RealKind::kSignMixed:
        v = 2.0 * u - 1.0;
        break;
      case RealKind::kNormal:
        v = std::sqrt(-2.0 * std::log(u + 0x1p-54)) * std::cos(6.283185307179586 * u2);
        break;
      case RealKind::kSparseTiny:
      case RealKind::kSparseSubnormal: {
        // Three neighbours from a place in the group chosen per group.
        const std::int32_t at = static_cast<std::int32_t>((NoiseOf(base + (i / 8)) + 0.5) * 6);
        if (i % 8 >= at && i % 8 < at + 3) {
          v = std::ldexp(1.0 + u, kind == RealKind::kSparseTiny ? -1000 : -1060);
        }
        break;
      }
    }
    x[static_cast<std::size_t>(i)] = v;
  }
  return x;
}

inline const char* NameOf(RealKind kind) {
  constexpr const char* kNames[] = {"uniform", "prices", "grid0.001",   "seasonal",
                                    "signed",  "normal", "sparse_tiny", "sparse_subnormal"};
  return kNames[static_cast<int>(kind)];
}

}  // namespace kestravol::bench
