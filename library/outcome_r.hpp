// How the reentrant library's runs end for the caller, for ArrSmtNormR and
// each row of ArrSmtNormBatchR alike: the status a run's outcome reports,
// and what a run that did not complete leaves in its outputs.
#pragma once

#include <cstdint>

#include "common/status.hpp"
#include "library/export_r.hpp"

namespace kestravol {

// The refusal for the pointers that both exports take, in their order
// (values, smoothed, normal, then the mean's and the deviation's storage),
// or KESTRAVOL_OK when none is null.
inline std::int32_t RefusedPointer(const double* values, const double* smoothed,
                                   const double* normal, const double* mean, const double* dev) {
  if (values == nullptr) return KESTRAVOL_REFUSED_VALUES;
  if (smoothed == nullptr) return KESTRAVOL_REFUSED_SMOOTHED;
  if (normal == nullptr) return KESTRAVOL_REFUSED_NORMAL;
  if (mean == nullptr) return KESTRAVOL_REFUSED_MEAN;
  if (dev == nullptr) return KESTRAVOL_REFUSED_DEV;
  return KESTRAVOL_OK;
}

// The KestravolStatus of an outcome: KESTRAVOL_OK, KESTRAVOL_NO_STORAGE or
// KESTRAVOL_CANCELLED.
std::int32_t StatusCode(Status status);

// The quiet NaN 0x7FF8000000000000 in `count` doubles at `at`, written as
// bits.
void FillNaN(double* at, std::int64_t count);

// What a stopped run leaves: the quiet NaN in `count` elements of
// `smoothed` and `normal` and in *mean and *dev, written as bits (no
// floating-point operation), so that nothing reads as a result.
void FillStopped(std::int32_t count, double* smoothed, double* normal, double* mean, double* dev);

}  // namespace kestravol
