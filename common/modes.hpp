// The smoothing modes and the reference means as the library's code reads
// them: the tables of the public header (KESTRAVOL_SMOOTH_MODES,
// KESTRAVOL_MEAN_MODES), the one description of the modes: the ranges
// their numbers span, which the exports clamp a mode to, and the passes a
// smoothing mode makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/kestravol_modes.h"

namespace kestravol {

struct ModeNumbers {
  std::int32_t lowest;
  std::int32_t highest;
};

namespace modes_detail {

template <std::size_t N>
constexpr ModeNumbers RangeOf(const std::int32_t (&numbers)[N]) {
  ModeNumbers r{numbers[0], numbers[0]};
  for (const std::int32_t n : numbers) {
    if (n < r.lowest) r.lowest = n;
    if (n > r.highest) r.highest = n;
  }
  return r;
}

#define KESTRAVOL_MODE_NUMBER_(name, number, ...) number,
inline constexpr std::int32_t kSmoothNumbers[] = {KESTRAVOL_SMOOTH_MODES(KESTRAVOL_MODE_NUMBER_)};
inline constexpr std::int32_t kMeanNumbers[] = {KESTRAVOL_MEAN_MODES(KESTRAVOL_MODE_NUMBER_)};
#undef KESTRAVOL_MODE_NUMBER_

}  // namespace modes_detail

inline constexpr ModeNumbers kSmoothModes = modes_detail::RangeOf(modes_detail::kSmoothNumbers);
inline constexpr ModeNumbers kMeanModes = modes_detail::RangeOf(modes_detail::kMeanNumbers);

// The most three-point passes smoothing mode `mode` makes: its table's
// `passes`, 0 for a number outside the table.
constexpr std::int32_t SmoothPasses(std::int32_t mode) {
#define KESTRAVOL_MODE_PASSES_(name, number, text, older, passes, stretched) \
  if (mode == (number)) return passes;
  KESTRAVOL_SMOOTH_MODES(KESTRAVOL_MODE_PASSES_)
#undef KESTRAVOL_MODE_PASSES_
  return 0;
}

}  // namespace kestravol
