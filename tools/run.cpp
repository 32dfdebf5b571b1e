#include "run.hpp"

#include <limits>
#include <string>

#include "error.hpp"
#include "kestravol.h"
#include "numbers.hpp"

namespace kvtool {

void CheckTolerance(double tol) {
  if (!(tol > 0.0)) {
    throw BadInput("--tol " + FormatNumber(tol) +
                   ": the library refuses every call whose tolerance is not greater than zero "
                   "(NaN included), in every smoothing mode, and computes nothing; give a "
                   "positive tolerance");
  }
}

Results RunLibrary(std::vector<double> input, const Settings& settings) {
  CheckTolerance(settings.tol);
  if (input.empty()) throw BadInput("no values in the input");
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw BadInput("too many values: " + std::to_string(input.size()));
  }

  const auto count = static_cast<std::int32_t>(input.size());
  ArrSmtNorm(settings.tol, count, input.data(), settings.smooth, settings.mean);

  Results r;
  r.settings = settings;
  r.smoothed.resize(input.size());
  r.standardized.resize(input.size());
  for (std::int32_t i = 0; i < count; ++i) {
    r.smoothed[static_cast<std::size_t>(i)] = GetVSmooth(i);
    r.standardized[static_cast<std::size_t>(i)] = GetVNormal(i);
  }
  r.mean = GetMeanVal();
  r.deviation = GetDStdDev();
  r.input = std::move(input);
  return r;
}

const char* SmoothName(std::int32_t mode) {
  switch (mode) {
    case -1:
      return "none";
    case 0:
      return "once";
    case 1:
      return "converge";
    default:
      return "plain";
  }
}

const char* MeanName(std::int32_t mode) {
  switch (mode) {
    case 0:
      return "plain";
    case 1:
      return "linear";
    default:
      return "quadratic";
  }
}

}  // namespace kvtool
