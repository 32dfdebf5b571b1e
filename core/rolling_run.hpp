// Rolling runs: for a series and a window W, the run of W values ending at
// each position, into the caller's own storage. Window j (0-based) holds
// the values j .. j + W - 1 and ends at position j + W - 1; each gives what
// the one-series run (reentrant_run.hpp) gives those W values, bit for bit,
// of which the caller keeps the last smoothed and standardised values, the
// mean and the deviation. The windows run side by side in the lanes as a
// batch's rows do (batch_run.hpp): rows one value apart in the input, each
// made in a scratch row of its own.
#pragma once

#include <cstdint>

#include "common/status.hpp"
#include "smoothing/modes.hpp"

namespace kestravol {

// A rolling run over `count` values with windows of `window` values (1 <=
// window <= count, tol > 0, modes already clamped): window j's results at
// position j + window - 1 of `smoothed`, `normal`, `means` and `devs`.
struct RollingRun {
  double tol;
  std::int32_t count;
  std::int32_t window;
  const double* values;
  std::int32_t smooth_mode;
  std::int32_t mean_mode;
  double* smoothed;
  double* normal;
  double* means;
  double* devs;
};

// The windows a group of the rolling run holds at once, and so the rows of
// scratch it takes: as many as the batch's lanes take where they pay for
// windows of this length, one otherwise.
std::int32_t RollingGroupRows(std::int32_t window);

// Runs windows first .. first + rows - 1 (1 <= rows <= RollingGroupRows)
// in `scratch`, 2 * rows * window doubles apart from the run's arrays, and
// writes each window's four results at its last position. Returns kDone, or
// kCancelled when `observer` stopped smoothing mode 1 in one of the windows
// (the windows' results are then partly written).
[[nodiscard]] Status RollingGroupRun(const RollingRun& run, std::int32_t first, std::int32_t rows,
                                     const PassObserver* observer, double* scratch);

}  // namespace kestravol
