// Smoothing modes and range restoration.
#pragma once

#include <cstdint>

#include "common/series.hpp"

namespace kestravol {

// Maps `series` linearly in place so that its smallest value lands on `low`
// and its largest on `high`. Untouched when low >= high, when the series is
// empty, or when its range is degenerate (minimum equal to maximum, or a NaN
// minimum). The scan starts from 1e90 and -1e90, not from the first element.
void RestoreRange(Series& series, double low, double high);

// Smooths `series` in place: mode 0 one pass stretched back onto the input's
// range, mode 1 passes repeated until successive root-mean-square changes
// settle within `tol` (at most 10001 passes), mode 2 one plain pass. Other
// modes, and series of fewer than 3 values, leave the series untouched.
void SmoothSeries(std::int32_t smooth_mode, Series& series, double tol);

// The most passes mode 1 makes: the loop ends once the count exceeds 10000.
inline constexpr std::int32_t kPassLimit = 10000;

}  // namespace kestravol
