#include "run.hpp"

#include <unistd.h>

#include <limits>
#include <memory>

#include "error.hpp"
#include "kestravol_r.h"
#include "numbers.hpp"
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
  {
    Watch watch;
    status = ArrSmtNormR(settings.tol, n, input.data(), settings.smoothing, settings.weights,
                         r.smoothed_.get(), r.standardized_.get(), &r.mean_, &r.deviation_, OnPass,
                         &watch);
  }  // the progress line, if shown, is erased
  switch (status) {
    case KESTRAVOL_OK:
      break;
    case KESTRAVOL_CANCELLED:  // only OnPass asks for that
      ThrowIfStopped("nothing written");
      throw ToolError("the run stopped unasked", kStatusCannotWrite);
    case KESTRAVOL_NO_STORAGE:
      throw ToolError("out of memory: the library found no storage for a run over " +
                          Count(input.size(), "value", "values"),
                      kStatusCannotWrite);
    default:
      throw BadInput("the library refused the run (status " + std::to_string(status) + ")");
  }
  ThrowIfStopped("nothing written");  // a signal during a run that does not stop
  r.input_ = std::move(input);
  r.layout_.rows = r.input_.size();
  return r;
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
  const bool smoothed = input.values.size() >= 3 && mode.passes > 0;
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
  if (stretched && mode.passes > 1) {
    w += "; the change between passes is NaN, so the passes never settle: all " +
         std::to_string(mode.passes) + " run, over " +
         Count(input.values.size(), "value", "values") + " each";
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
