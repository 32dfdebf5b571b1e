// A run into the caller's own storage: the run of the result store's
// SmtNormRun with the same results, bit for bit, but no store and no state
// kept between calls, so that any number of runs may go on at once.
#pragma once

#include <cstdint>

#include "common/status.hpp"
#include "smoothing/modes.hpp"

namespace kestravol {

// One run over `count` values at `values` (count >= 1, tol > 0, modes
// already clamped, as an accepted ArrSmtNorm call has them), working in the
// caller's arrays and taking no storage of its own: `smoothed` (count
// values) is the working series, which SmoothValues fills with the smoothed
// or unchanged values, and `normal` (count values) serves as smoothing mode
// 1's pass scratch until Standardize writes the standardised values into
// it, then the mean and the deviation.
//
// `smoothed` is `values` itself or apart from it; `normal` is `values`
// itself or apart from it, and always apart from `smoothed`. A count of
// Series::kMaxCount or more, which the five functions' series could not
// hold, gives kNoStorage before anything is read or written, so that both
// interfaces accept the same runs.
//
// Returns kDone; kCancelled when `observer` stopped smoothing mode 1 (the
// outputs then hold what the stopped run left in them), or kNoStorage as
// above.
[[nodiscard]] Status SmtNormInto(std::int32_t count, const double* values, double tol,
                                 std::int32_t smooth_mode, std::int32_t mean_mode, double* smoothed,
                                 double* normal, double& mean, double& dev,
                                 const PassObserver* observer);

}  // namespace kestravol
