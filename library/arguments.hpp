// The checks and clamps of a run's arguments, shared by the exports of both
// libraries so that they refuse and clamp exactly alike.
#pragma once

#include <bit>
#include <cstdint>

#include "common/modes.hpp"

namespace kestravol {

// tol > 0.0, decided on the bit pattern: a floating-point comparison of a NaN
// or subnormal tolerance would raise flags in the host's floating-point state
// (or trap, where the host has unmasked them) before the guard is in place,
// and a refused call touches nothing but its arguments. Positive values from
// the smallest subnormal up to +infinity are exactly the patterns 1 to
// 0x7FF0000000000000; negative values, negative zero and NaNs lie outside.
inline bool IsPositive(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return bits >= 1 && bits <= 0x7FF0000000000000u;
}

// The modes a run uses: each clamped to the numbers of its table
// (common/modes.hpp), smoothing to -1..2, the mean to 0..2.
inline std::int32_t ClampMode(std::int32_t mode, ModeNumbers numbers) {
  if (mode < numbers.lowest) mode = numbers.lowest;
  if (mode > numbers.highest) mode = numbers.highest;
  return mode;
}
inline std::int32_t ClampSmoothMode(std::int32_t mode) {
  return ClampMode(mode, kSmoothModes);
}
inline std::int32_t ClampMeanMode(std::int32_t mode) {
  return ClampMode(mode, kMeanModes);
}

}  // namespace kestravol
