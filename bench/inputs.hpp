// The series the benchmarks and the peak-memory driver run on.
//
// A sine of period 1000 plus fixed noise of the same period: element i is a
// function of i mod 1000 alone. Every length that is a multiple of 1000 thus
// holds the same values in the same proportions, with the same minimum and
// maximum, so smoothing mode 1 makes the same number of passes at every
// length, and the costs per element can be compared across lengths.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kestravol::bench {

// Tolerances of smoothing mode 1 on this series, and the passes each gives
// at every length from 10^3 to 10^7 (checked by the benchmarks as they run).
inline constexpr double kTolModerate = 1e-3;  // 10 passes
inline constexpr double kTolLong = 1e-4;      // 29 passes

inline double NoiseOf(std::uint64_t j) {
  std::uint64_t z = j + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1p-53 - 0.5;  // in [-0.5, 0.5)
}

inline std::vector<double> PeriodicSeries(std::int32_t n) {
  constexpr std::int32_t kPeriod = 1000;
  std::vector<double> one(kPeriod);
  for (std::int32_t j = 0; j < kPeriod; ++j) {
    one[j] = std::sin(j * (6.283185307179586 / kPeriod)) + NoiseOf(static_cast<std::uint64_t>(j));
  }
  std::vector<double> out(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) out[i] = one[i % kPeriod];
  return out;
}

}  // namespace kestravol::bench
