// A run into the caller's own storage: the run of the result store's
// SmtNormRun with the same results, bit for bit, but no store and no state
// kept between calls, so that any number of runs may go on at once.
#pragma once

#include <cstdint>

#include "common/status.hpp"
#include "smoothing/modes.hpp"

namespace kestravol {

// One run over `count` values at `values` (count >= 1, tol > 0, modes
// already clamped, as an accepted ArrSmtNorm call has them). The values are
// copied into a working series of the run's own, which SmoothSeries smooths
// (smooth_mode 0..2) and Standardize standardises into a series of its own;
// only once both are complete are they copied out, into `smoothed` and
// `normal` (count values each), and the mean and deviation stored.
//
// Returns kDone; kCancelled when `observer` stopped smoothing mode 1, or
// kNoStorage when a series could not be created: then nothing has been
// written, and every series of the run is released.
[[nodiscard]] Status SmtNormInto(std::int32_t count, const double* values, double tol, std::int32_t smooth_mode,
                   std::int32_t mean_mode, double* smoothed, double* normal, double& mean,
                   double& dev, const PassObserver* observer);

}  // namespace kestravol
