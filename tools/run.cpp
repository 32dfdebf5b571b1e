#include "run.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "error.hpp"
#include "kestravol_r.h"
#include "numbers.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "stop.hpp"

namespace kvtool {

namespace {

// What the progress callback of a run sees.
struct Watch {
  ProgressLine line{STDERR_FILENO};
};

// Called by the library after every pass of smoothing mode 1; a non-zero
// result stops the run.
std::int32_t KESTRAVOL_CALL OnPass(void* context, std::int32_t passes, double change) {
  auto* watch = static_cast<Watch*>(context);
  if (StopSignal() != 0) return 1;
  watch->line.Update(passes, change);
  return 0;
}

// What the progress callback of a rolling run sees: the windows run on the
// library's threads too, which hold the stop signals back for good as the
// tool's own do (they are started with this thread's mask, under `held`);
// this thread takes a signal that came in the meantime at each callback.
struct RollingWatch {
  ProgressLine line{STDERR_FILENO};
  StopSignalsHeldBack held;
};

// Called by the library after each group of windows the calling thread
// completes; a non-zero result stops the run.
std::int32_t KESTRAVOL_CALL OnWindows(void* context, std::int32_t done, std::int32_t total) {
  auto* watch = static_cast<RollingWatch*>(context);
  watch->held.Admit();
  if (StopSignal() != 0) return 1;
  watch->line.UpdateWindows(done, total);
  return 0;
}

}  // namespace

void CheckTolerance(const Settings& s) {
  if (!(s.tol > 0.0)) {
    const std::string read = FormatNumber(s.tol);
    throw BadInput("--tol " + s.tol_text + (read == s.tol_text ? "" : " (read as " + read + ")") +
                   ": the library refuses every call whose tolerance is not greater than zero "
                   "(NaN included), in every smoothing mode, and computes nothing; give a "
                   "positive tolerance");
  }
}

void CheckWindow(const Settings& s, std::size_t values, std::size_t rows) {
  if (s.window <= 0 || static_cast<std::size_t>(s.window) <= values) return;
  std::string series = Count(values, "value", "values");
  if (rows > values) series += " present (" + Count(rows - values, "row", "rows") + " without one)";
  throw BadInput("--window " + std::to_string(s.window) + ": longer than the series, which has " +
                 series + "; a window holds at most every value");
}

Results RunLibrary(std::vector<double> input, const Settings& settings) {
  CheckTolerance(settings);
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw BadInput("too many values: " + std::to_string(input.size()) + " (at most " +
                   std::to_string(std::numeric_limits<std::int32_t>::max()) + ")");
  }
  const auto n = static_cast<std::int32_t>(input.size());
  Results r;
  r.settings_ = settings;
  r.smoothed_ = std::make_unique_for_overwrite<double[]>(input.size());
  r.standardized_ = std::make_unique_for_overwrite<double[]>(input.size());
  std::int32_t status = 0;
  if (settings.window > 0) {
    CheckWindow(settings, input.size(), input.size());
    r.means_ = std::make_unique_for_overwrite<double[]>(input.size());
    r.deviations_ = std::make_unique_for_overwrite<double[]>(input.size());
    RollingWatch watch;
    status = ArrSmtNormRollingR(settings.tol, n, input.data(), settings.window, settings.smoothing,
                                settings.weights, r.smoothed_.get(), r.standardized_.get(),
                                r.means_.get(), r.deviations_.get(), OnWindows, &watch,
                                static_cast<std::int32_t>(Workers()));
  } else {
    Watch watch;
    status = ArrSmtNormR(settings.tol, n, input.data(), settings.smoothing, settings.weights,
                         r.smoothed_.get(), r.standardized_.get(), &r.mean_, &r.deviation_, OnPass,
                         &watch);
  }  // the progress line, if shown, is erased; a signal held back is taken
  switch (status) {
    case KESTRAVOL_OK:
      break;
    case KESTRAVOL_CANCELLED:  // only OnPass and OnWindows ask for that
      ThrowIfStopped("nothing written");
      throw ToolError("the run stopped unasked", kStatusCannotWrite);
    case KESTRAVOL_NO_STORAGE:
      throw ToolError("out of memory: the library found no storage for a run over " +
                          Count(input.size(), "value", "values") +
                          (settings.window > 0 ? " in windows of " + std::to_string(settings.window)
                                               : std::string()),
                      kStatusCannotWrite);
    default:
      throw BadInput("the library refused the run (status " + std::to_string(status) + ")");
  }
  ThrowIfStopped("nothing written");  // a signal during a run that does not stop
  r.input_ = std::move(input);
  r.in_ = r.input_.data();
  r.smoothed_at_ = r.smoothed_.get();
  r.standardized_at_ = r.standardized_.get();
  r.size_ = r.input_.size();
  r.layout_.rows = r.input_.size();
  return r;
}

namespace {

// A batch's arrays: the columns' values, smoothed and standardized series,
// one row a column.
struct Batch {
  std::unique_ptr<double[]> values, smoothed, standardized;
};

// Called by the library at a batch's checkpoints; a non-zero result stops
// it.
std::int32_t KESTRAVOL_CALL OnSeries(void* context, std::int32_t, std::int32_t) {
  static_cast<StopSignalsHeldBack*>(context)->Admit();
  return StopSignal() != 0 ? 1 : 0;
}

}  // namespace

std::vector<Results> RunColumns(std::vector<std::vector<double>> inputs, const Settings& settings) {
  std::vector<Results> results;
  const std::size_t n = inputs.empty() ? 0 : inputs[0].size();
  const bool batch = settings.window == 0 && inputs.size() > 1 &&
                     std::all_of(inputs.begin(), inputs.end(),
                                 [&](const std::vector<double>& v) { return v.size() == n; });
  if (!batch) {
    for (std::vector<double>& input : inputs) {
      results.push_back(RunLibrary(std::move(input), settings));
    }
    return results;
  }
  CheckTolerance(settings);
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw BadInput("too many values: " + std::to_string(n) + " (at most " +
                   std::to_string(std::numeric_limits<std::int32_t>::max()) + ")");
  }
  const std::size_t k = inputs.size();
  auto arrays = std::make_shared<Batch>();
  arrays->values = std::make_unique_for_overwrite<double[]>(k * n);
  for (std::size_t c = 0; c < k; ++c) {
    std::copy(inputs[c].begin(), inputs[c].end(), arrays->values.get() + c * n);
    inputs[c] = std::vector<double>();
  }
  arrays->smoothed = std::make_unique_for_overwrite<double[]>(k * n);
  arrays->standardized = std::make_unique_for_overwrite<double[]>(k * n);
  std::vector<double> means(k), deviations(k);
  std::vector<std::int32_t> statuses(k);
  std::int32_t status = 0;
  {
    StopSignalsHeldBack held;
    status =
        ArrSmtNormBatchR(settings.tol, static_cast<std::int32_t>(n), static_cast<std::int32_t>(k),
                         arrays->values.get(), static_cast<std::int64_t>(n), settings.smoothing,
                         settings.weights, arrays->smoothed.get(), arrays->standardized.get(),
                         static_cast<std::int64_t>(n), means.data(), deviations.data(),
                         statuses.data(), OnSeries, &held, static_cast<std::int32_t>(Workers()));
  }  // a signal held back is taken
  switch (status) {
    case KESTRAVOL_OK:
      break;
    case KESTRAVOL_CANCELLED:  // only OnSeries asks for that
      ThrowIfStopped("nothing written");
      throw ToolError("the run stopped unasked", kStatusCannotWrite);
    case KESTRAVOL_NO_STORAGE:
      throw ToolError("out of memory: the library found no storage for a run over " +
                          Count(n, "value", "values") + " in " + std::to_string(k) + " columns",
                      kStatusCannotWrite);
    default:
      throw BadInput("the library refused the run (status " + std::to_string(status) + ")");
  }
  ThrowIfStopped("nothing written");
  for (std::size_t c = 0; c < k; ++c) {
    Results r;
    r.settings_ = settings;
    r.in_ = arrays->values.get() + c * n;
    r.smoothed_at_ = arrays->smoothed.get() + c * n;
    r.standardized_at_ = arrays->standardized.get() + c * n;
    r.size_ = n;
    r.mean_ = means[c];
    r.deviation_ = deviations[c];
    r.batch_ = arrays;
    r.layout_.rows = n;
    results.push_back(std::move(r));
  }
  return results;
}

std::string NonFiniteWarning(const Input& input, const Settings& settings) {
  // Every sum over the series takes in a NaN or an infinity: the mean is
  // then NaN or infinite, the deviation and every standardized value NaN,
  // in every mode. What the smoothing does with it depends on the mode;
  // series of fewer than 3 values are not smoothed.
  if (input.non_finite == 0) return "";
  const bool one = input.non_finite == 1;
  const std::string first = FormatNumber(input.values[input.first_non_finite_index]);
  const std::string line = std::to_string(input.first_non_finite_line);
  const Mode& mode = SmoothingMode(settings.smoothing);
  // A rolling run's windows take it in, each window that holds it.
  const bool rolling = settings.window > 0;
  const std::size_t run = rolling ? static_cast<std::size_t>(settings.window) : input.values.size();
  const bool smoothed = run >= 3 && mode.passes > 0;
  const bool stretched = smoothed && mode.stretched;
  std::string w =
      "warning: " +
      (one ? "line " + line + " holds " + first
           : std::to_string(input.non_finite) + " values are NaN or infinite, the first (" + first +
                 ") on line " + line) +
      ". Under " + SmoothingName(settings.smoothing) + (one ? " it makes" : " they make") +
      " the mean NaN or infinite, the deviation and every standardized value NaN";
  const std::string it = one ? "it" : "them";
  if (stretched) {
    w += ", and smoothed values NaN around " + it + " or everywhere";
  } else if (smoothed) {
    w += ", and the smoothed values around " + it + " not finite";
  }
  if (rolling) {
    w += ", in every window of " + Count(run, "value", "values") + " that holds " + it;
  }
  if (stretched && mode.passes > 1) {
    w += "; the change between passes is NaN, so the passes never settle: all " +
         std::to_string(mode.passes) + " run" + (rolling ? " in each such window" : "") +
         ", over " + Count(run, "value", "values") + " each";
  }
  if (input.missing_as_nan > 0) {
    w += "; " + Count(input.missing_as_nan, "missing value was", "missing values were") +
         " read as NaN: --missing omit leaves them out of the run";
  }
  return w + ".";
}

namespace {

#define KVTOOL_SMOOTHING_ROW(constant, number, name, older, passes, stretched) \
  {number, name, older, passes, stretched != 0},
#define KVTOOL_WEIGHTS_ROW(constant, number, name, older) {number, name, older, 0, false},
constexpr Mode kSmoothingModes[] = {KESTRAVOL_SMOOTH_MODES(KVTOOL_SMOOTHING_ROW)};
constexpr Mode kWeightsModes[] = {KESTRAVOL_MEAN_MODES(KVTOOL_WEIGHTS_ROW)};
#undef KVTOOL_SMOOTHING_ROW
#undef KVTOOL_WEIGHTS_ROW

const Mode& ModeOf(std::span<const Mode> modes, std::int32_t number) {
  for (const Mode& m : modes) {
    if (m.number == number) return m;
  }
  return modes.front();  // never: the options accept only the table's numbers
}

}  // namespace

std::span<const Mode> SmoothingModes() {
  return kSmoothingModes;
}

std::span<const Mode> WeightsModes() {
  return kWeightsModes;
}

const Mode& SmoothingMode(std::int32_t mode) {
  return ModeOf(kSmoothingModes, mode);
}

const char* SmoothingName(std::int32_t mode) {
  return SmoothingMode(mode).name;
}

const char* WeightsName(std::int32_t mode) {
  return ModeOf(kWeightsModes, mode).name;
}

}  // namespace kvtool
