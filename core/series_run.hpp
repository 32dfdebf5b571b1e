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
// (smooth_mode 0..2). Once smoothing is complete and the run's last series
// has been created (the one standardisation would write, taken but left
// unwritten), Standardize writes the standardised values into `normal` and
// the mean and deviation, and the working series is copied out into
// `smoothed` (count values each).
//
// Returns kDone; kCancelled when `observer` stopped smoothing mode 1, or
// kNoStorage when a series could not be created: then nothing has been
// written, and every series of the run is released.
[[nodiscard]] Status SmtNormInto(std::int32_t count, const double* values, double tol,
                                 std::int32_t smooth_mode, std::int32_t mean_mode, double* smoothed,
                                 double* normal, double& mean, double& dev,
                                 const PassObserver* observer);

}  // namespace kestravol
