// One run of the library, and the results the outputs read from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input.hpp"

namespace kvtool {

struct Settings {
  double tol = 1e-3;
  std::string tol_text = "0.001";  // as given, for messages
  std::int32_t smoothing = 1;      // -1..2
  std::int32_t weights = 0;        // 0..2
};

// One run's results by index. The outputs read them only through this
// class, one value at a time, so that the series need not be copied: today
// the values come from the library's store through its getters; a run that
// fills arrays of the caller's instead would change only run.cpp.
class Results {
 public:
  const Settings& settings() const { return settings_; }
  std::size_t Size() const { return input_.size(); }
  double Input(std::size_t i) const { return input_[i]; }
  double Smoothed(std::size_t i) const;
  double Standardized(std::size_t i) const;
  double Mean() const { return mean_; }
  double Deviation() const { return deviation_; }

 private:
  friend Results RunLibrary(std::vector<double> input, const Settings& settings);
  Settings settings_;
  std::vector<double> input_;
  double mean_ = 0.0;
  double deviation_ = 0.0;
};

// Throws a ToolError (bad input) explaining why, if the library would refuse
// a call with this tolerance.
void CheckTolerance(const Settings& settings);

// Runs ArrSmtNorm on `input`. Throws a ToolError (bad input) for a call the
// library would refuse, since a refused call changes nothing and says
// nothing.
Results RunLibrary(std::vector<double> input, const Settings& settings);

// A warning for a run whose NaN or infinite input takes over the results,
// or "" when there is nothing to say.
std::string NonFiniteWarning(const Input& input, const Settings& settings);

// The names of the modes, as the command line and the outputs spell them.
const char* SmoothingName(std::int32_t mode);
const char* WeightsName(std::int32_t mode);

}  // namespace kvtool
