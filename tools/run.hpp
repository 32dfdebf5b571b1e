// One run of the library and everything it leaves in its store.
#pragma once

#include <cstdint>
#include <vector>

namespace kvtool {

struct Settings {
  double tol = 1e-3;
  std::int32_t smooth = 1;  // -1..2
  std::int32_t mean = 0;    // 0..2
};

struct Results {
  Settings settings;
  std::vector<double> input;
  std::vector<double> smoothed;
  std::vector<double> standardized;
  double mean = 0.0;
  double deviation = 0.0;
};

// Throws a ToolError (bad input) explaining why, if the library would refuse
// a call with this tolerance.
void CheckTolerance(double tol);

// Runs ArrSmtNorm on `input` and reads the store back through the getters.
// Throws a ToolError (bad input) for a call the library would refuse, since
// a refused call changes nothing and says nothing.
Results RunLibrary(std::vector<double> input, const Settings& settings);

// The names of the modes, as the command line and the outputs spell them.
const char* SmoothName(std::int32_t mode);
const char* MeanName(std::int32_t mode);

}  // namespace kvtool
