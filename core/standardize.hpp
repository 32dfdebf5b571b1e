// Standardisation, shared by every run: the mean that the mean mode selects
// (means/), the root-mean-square deviation about it, and every value's
// distance from the mean in units of that deviation.
#pragma once

#include <cstdint>

#include "common/series.hpp"

namespace kestravol {

// Standardises elements 0..count-1 of `source` into `dest` about the mean
// that `mean_mode` selects (0 equal weights, 1 linear, 2 quadratic), in units of the
// root-mean-square deviation about that mean. Writes every element of `dest`
// first, then `mean_out`, then `dev_out`. Returns with nothing written when
// count < 1 or mean_mode is outside 0..2. Takes no storage.
void Standardize(std::int32_t count, const Series& source, Series& dest, double& mean_out,
                 double& dev_out, std::int32_t mean_mode);
// The same, writing the `count` standardised values at `dest`.
void Standardize(std::int32_t count, const Series& source, double* dest, double& mean_out,
                 double& dev_out, std::int32_t mean_mode);
// The same, reading the `count` values at `source` (which `dest` may be).
// With `copy` (when not null, count values apart from `source` and `dest`),
// the values are also written there as the mean's sum reads them: a run
// that hands its values on unchanged and standardises them reads them once
// for both.
void Standardize(std::int32_t count, const double* source, double* dest, double& mean_out,
                 double& dev_out, std::int32_t mean_mode, double* copy = nullptr);

}  // namespace kestravol
