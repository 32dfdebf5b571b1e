// Random series for the bit-for-bit comparisons of tests/kernels: full of
// the values where order and rounding show (quiet NaNs with payloads,
// infinities, signed zeros, subnormals, values beyond +-1e90 and exactly
// +-1e90), besides ordinary ones.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/series.hpp"
#include "common/formulas.hpp"
#include "support/bits.hpp"
#include "support/series_vectors.hpp"

namespace kestravol::testing {

// What a random series is drawn from.
enum class Mix {
  kOrdinary,     // finite values of moderate size only
  kSpecial,      // ordinary values with every kind of special value sprinkled in
  kZeros,        // +0.0, -0.0, 1.0 and -1.0: signed zeros and degenerate ranges
  kBeyond1e90,   // all at or beyond +-1e90, where the scans' starting values show
  kNaNAtOneEnd,  // ordinary values with a NaN in the first or last place
  // Signalling and quiet NaNs of both signs and random payloads for two
  // values in three: formulas with two NaN operands, whose result depends on
  // which operand the x87 unit quiets on loading.
  kSignalling,
};

inline const char* NameOf(Mix m) {
  switch (m) {
    case Mix::kOrdinary:
      return "ordinary";
    case Mix::kSpecial:
      return "special";
    case Mix::kZeros:
      return "zeros";
    case Mix::kBeyond1e90:
      return "beyond 1e90";
    case Mix::kNaNAtOneEnd:
      return "NaN at one end";
    case Mix::kSignalling:
      return "signalling";
  }
  return "?";
}

inline double Special(std::mt19937_64& rng) {
  const double table[] = {
      0.0,
      -0.0,
      kInf,
      -kInf,
      FromBits(0x7FF8000000000000u | (rng() & 0xFFFFu)),  // quiet NaNs, payloads, both signs
      FromBits(0xFFF8000000000000u | (rng() & 0xFFFFu)),
      1e90,
      -1e90,
      std::ldexp(1.0, -1074) * static_cast<double>(rng() % 1000 + 1),  // subnormal
      std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::max(),
      3e200,
  };
  return table[rng() % std::size(table)];
}

inline double Ordinary(std::mt19937_64& rng) {
  return std::uniform_real_distribution<double>(-10.0, 10.0)(rng);
}

inline std::vector<double> RandomSeries(std::mt19937_64& rng, Mix mix, std::int32_t n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) {
    switch (mix) {
      case Mix::kOrdinary:
      case Mix::kNaNAtOneEnd:
        x = Ordinary(rng);
        break;
      case Mix::kSpecial:
        x = rng() % 5 == 0 ? Special(rng) : Ordinary(rng);
        break;
      case Mix::kZeros: {
        const double table[] = {0.0, -0.0, 1.0, -1.0};
        x = table[rng() % 4];
        break;
      }
      case Mix::kBeyond1e90: {
        const double table[] = {1e90, -1e90, 2e90, 5e90, -3e90, 7e95};
        x = table[rng() % std::size(table)];
        break;
      }
      case Mix::kSignalling: {
        const std::uint64_t sign = (rng() & 1) != 0 ? 0x8000000000000000u : 0;
        const std::uint64_t payload = rng() & 0x7FFFFFFFFFFFEu;
        switch (rng() % 3) {
          case 0:
            x = FromBits(sign | 0x7FF0000000000001u | payload);  // signalling
            break;
          case 1:
            x = FromBits(sign | 0x7FF8000000000000u | payload);  // quiet
            break;
          default:
            x = Ordinary(rng);
            break;
        }
        break;
      }
    }
  }
  if (mix == Mix::kNaNAtOneEnd) v[rng() % 2 == 0 ? 0 : v.size() - 1] = kQuietNaN;
  return v;
}

// The range of smoothing mode 1's input scan: descending.
inline ValueRange DescendingScan(const std::vector<double>& v) {
  double lo = 1e90, hi = -1e90;
  for (std::size_t i = v.size(); i-- > 0;) {
    if (v[i] > hi) hi = v[i];
    if (!(v[i] >= lo)) lo = v[i];
  }
  return {lo, hi};
}

// The target ranges a pass is stretched onto: the input's own range as in a
// run, and now and then a NaN bound, a reversed or an empty one.
inline ValueRange TargetOf(const std::vector<double>& input, int trial) {
  ValueRange target = DescendingScan(input);
  switch (trial % 5) {
    case 1:
      target.lo = kQuietNaN;
      break;
    case 2:
      std::swap(target.lo, target.hi);
      break;
    case 3:
      target.hi = target.lo;
      break;
    default:
      break;
  }
  return target;
}

// The trace of one random trial: its mix, length and number.
inline std::string TrialName(Mix mix, std::int32_t n, int trial) {
  return std::string(NameOf(mix)) + ", n " + std::to_string(n) + ", trial " + std::to_string(trial);
}

// The mixes the floor kernels are held to. Signalling NaNs are left out
// there: the kernels are compiled into the benchmarks and tests with their
// own choice of operands, so which of two NaNs wins may differ from the
// library's.
inline constexpr Mix kMixes[] = {Mix::kOrdinary, Mix::kSpecial, Mix::kZeros, Mix::kBeyond1e90,
                                 Mix::kNaNAtOneEnd};
// The library's fused paths are held to every mix.
inline constexpr Mix kAllMixes[] = {Mix::kOrdinary,   Mix::kSpecial,     Mix::kZeros,
                                    Mix::kBeyond1e90, Mix::kNaNAtOneEnd, Mix::kSignalling};

}  // namespace kestravol::testing
