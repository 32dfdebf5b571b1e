// One call made through both interfaces: ArrSmtNormR into fresh arrays, and
// ArrSmtNorm with the store read back through the getters. For the tests
// that hold the reentrant interface to the five functions, bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestravol.h"
#include "kestravol_r.h"
#include "support/bits.hpp"
#include "support/case_file.hpp"

namespace kestravol::testing {

// What a call left for its caller.
struct Outputs {
  std::int32_t status = KESTRAVOL_OK;
  std::vector<double> smoothed, normal;
  double mean = 0.0, dev = 0.0;
};

// A signalling NaN in every output before a reentrant call: an output the
// call did not write keeps it.
inline constexpr double kUnwritten = std::bit_cast<double>(std::uint64_t{0x7FF4DEADBEEF0001u});
// What a stopped call writes into every output.
inline constexpr std::uint64_t kStoppedBits = 0x7FF8000000000000u;

// ArrSmtNormR into arrays of max(count, 1) elements filled with kUnwritten.
inline Outputs RunReentrant(double tol, std::int32_t count, const double* values,
                            std::int32_t smooth_mode, std::int32_t mean_mode,
                            KestravolProgress progress = nullptr, void* context = nullptr) {
  Outputs out;
  const auto n = static_cast<std::size_t>(std::max(count, 1));
  out.smoothed.assign(n, kUnwritten);
  out.normal.assign(n, kUnwritten);
  out.mean = kUnwritten;
  out.dev = kUnwritten;
  out.status = ArrSmtNormR(tol, count, values, smooth_mode, mean_mode, out.smoothed.data(),
                           out.normal.data(), &out.mean, &out.dev, progress, context);
  return out;
}

inline Outputs RunReentrant(const Call& c) {
  return RunReentrant(c.tol, c.count, c.null_values ? nullptr : c.values.data(), c.smooth_mode,
                      c.mean_mode);
}

// ArrSmtNorm, then the first `count` elements of the store and its numbers.
inline Outputs RunFive(const Call& c) {
  ArrSmtNorm(c.tol, c.count, c.null_values ? nullptr : c.values.data(), c.smooth_mode, c.mean_mode);
  Outputs out;
  for (std::int32_t i = 0; i < c.count; ++i) {
    out.smoothed.push_back(GetVSmooth(i));
    out.normal.push_back(GetVNormal(i));
  }
  out.mean = GetMeanVal();
  out.dev = GetDStdDev();
  return out;
}

// The status ArrSmtNormR gives a call of the case table: the five functions'
// refusals, in their order, or success.
inline std::int32_t ExpectedStatus(const Call& c) {
  const std::uint64_t tol = Bits(c.tol);
  if (tol < 1 || tol > 0x7FF0000000000000u) return KESTRAVOL_REFUSED_TOL;
  if (c.count < 1) return KESTRAVOL_REFUSED_COUNT;
  if (c.null_values) return KESTRAVOL_REFUSED_VALUES;
  return KESTRAVOL_OK;
}

inline ::testing::AssertionResult SameOutputs(const Outputs& got, const Outputs& want) {
  if (got.status != want.status) {
    return ::testing::AssertionFailure() << "status " << got.status << ", want " << want.status;
  }
  if (auto r = SameBits(got.smoothed, want.smoothed); !r) return r << " (smoothed)";
  if (auto r = SameBits(got.normal, want.normal); !r) return r << " (normal)";
  if (auto r = SameBits(got.mean, want.mean); !r) return r << " (mean)";
  if (auto r = SameBits(got.dev, want.dev); !r) return r << " (dev)";
  return ::testing::AssertionSuccess();
}

// Every output holds `bits` (a call that wrote nothing keeps kUnwritten; a
// stopped one holds kStoppedBits).
inline ::testing::AssertionResult AllOutputsAre(const Outputs& o, std::uint64_t bits) {
  const auto is = [bits](double v) { return Bits(v) == bits; };
  if (!std::ranges::all_of(o.smoothed, is) || !std::ranges::all_of(o.normal, is) || !is(o.mean) ||
      !is(o.dev)) {
    return ::testing::AssertionFailure() << "an output does not hold " << Show(FromBits(bits));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kestravol::testing
