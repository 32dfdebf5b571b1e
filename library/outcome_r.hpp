// How the reentrant library's runs end for the caller, for ArrSmtNormR and
// each row of ArrSmtNormBatchR alike: the status a run's outcome reports,
// and what a run that did not complete leaves in its outputs.
#pragma once

#include <cstdint>

#include "common/status.hpp"

namespace kestravol {

// The KestravolStatus of an outcome: KESTRAVOL_OK, KESTRAVOL_NO_STORAGE or
// KESTRAVOL_CANCELLED.
std::int32_t StatusCode(Status status);

// What a stopped run leaves: the quiet NaN in `count` elements of
// `smoothed` and `normal` and in *mean and *dev, written as bits (no
// floating-point operation), so that nothing reads as a result.
void FillStopped(std::int32_t count, double* smoothed, double* normal, double* mean, double* dev);

}  // namespace kestravol
