// One run of the library, and the results the outputs read from it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input.hpp"

namespace kvtool {

struct Settings {
  double tol = 1e-3;
  std::string tol_text = "0.001";  // as given, for messages
  std::int32_t smoothing = 2;      // -1..2: single by default
  std::int32_t weights = 0;        // 0..2
  std::int32_t window = 0;         // --window: 0 for one run over the whole series
};

// How the values lie in the rows of the input: the rows without a value
// (under --missing omit), the key column carried through, the names.
struct RowLayout {
  std::size_t rows = 0;            // every row, holes included
  std::vector<std::size_t> holes;  // the rows without a value, ascending
  bool has_key = false;
  std::string key_name;
  Keys keys;           // one per row, when has_key
  std::string column;  // what the values are: the column's name, or "column N"; may be empty
};

// One run's results by index, in arrays of the tool's own: the input as
// read, and the smoothed and standardized series the library wrote. A
// rolling run (--window W) also has a mean and a deviation per value: those
// of the window of W values ending there; the first W - 1 values end no
// window, and have none of the four results.
class Results {
 public:
  // The rows; before SetLayout, one per value.
  const RowLayout& Layout() const { return layout_; }
  void SetLayout(RowLayout layout) { layout_ = std::move(layout); }
  RowLayout TakeLayout() { return std::move(layout_); }
  const Settings& settings() const { return settings_; }
  std::size_t Size() const { return size_; }
  double Input(std::size_t i) const { return in_[i]; }
  double Smoothed(std::size_t i) const { return smoothed_at_[i]; }
  double Standardized(std::size_t i) const { return standardized_at_[i]; }
  double Mean() const { return mean_; }
  double Deviation() const { return deviation_; }
  // The window of a rolling run, or 0.
  std::size_t Window() const { return static_cast<std::size_t>(settings_.window); }
  bool Rolling() const { return settings_.window > 0; }
  // Whether value i has results: in a rolling run, whether it ends a window.
  bool HasResults(std::size_t i) const { return i + 1 >= Window(); }
  // The mean and the deviation that value i's standardized value has.
  double MeanAt(std::size_t i) const { return Rolling() ? means_[i] : mean_; }
  double DeviationAt(std::size_t i) const { return Rolling() ? deviations_[i] : deviation_; }

 private:
  friend Results RunLibrary(std::vector<double> input, const Settings& settings);
  friend std::vector<Results> RunColumns(std::vector<std::vector<double>> inputs,
                                         const Settings& settings);
  // Where the three series are: this run's own arrays, or its rows of a
  // batch's arrays, which `batch_` keeps.
  const double* in_ = nullptr;
  const double* smoothed_at_ = nullptr;
  const double* standardized_at_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<const void> batch_;
  Settings settings_;
  RowLayout layout_;
  std::vector<double> input_;
  // Left unfilled until the library writes them, so that their pages are
  // taken only then, when the run's own working storage is its smallest.
  std::unique_ptr<double[]> smoothed_;
  std::unique_ptr<double[]> standardized_;
  std::unique_ptr<double[]> means_;  // a rolling run's
  std::unique_ptr<double[]> deviations_;
  double mean_ = 0.0;
  double deviation_ = 0.0;
};

// The most passes smoothing mode 1 makes.
constexpr std::int32_t kMaxPasses = 10001;

// Throws a ToolError (bad input) explaining why, if the library would refuse
// a call with this tolerance.
void CheckTolerance(const Settings& settings);

// Throws a ToolError (bad input) if a rolling run's window is longer than
// the series: `values` present in `rows` rows.
void CheckWindow(const Settings& settings, std::size_t values, std::size_t rows);

// Runs ArrSmtNormR on `input` (ArrSmtNormRollingR when settings.window is
// not 0, its windows shown as they complete), showing the progress of a long converging
// run on standard error when that is a terminal (ProgressLine). Throws a
// ToolError: bad input for a call the library would refuse; out of memory
// when it found no storage for the run; the stop of ThrowIfStopped when
// SIGINT or SIGTERM came during the run (mode 1 stops between two passes,
// the other modes are short and run to their end).
Results RunLibrary(std::vector<double> input, const Settings& settings);

// Runs each column's values as a series of its own, each with the results
// of its own RunLibrary: in one ArrSmtNormBatchR call, the columns its rows,
// when they have as many values each and there is no window (the rows are
// then moved into one array, a column at a time, each let go once copied);
// otherwise one RunLibrary call a column. Throws as RunLibrary does.
std::vector<Results> RunColumns(std::vector<std::vector<double>> inputs, const Settings& settings);

// A warning for a run whose NaN or infinite input takes over the results,
// or "" when there is nothing to say.
std::string NonFiniteWarning(const Input& input, const Settings& settings);

// The modes as the library's table describes them (kestravol_modes.h): the
// number, the name the command line and the outputs spell, the older names
// still read (separated by spaces), and for smoothing the most passes a run
// makes and whether they are stretched.
struct Mode {
  std::int32_t number;
  const char* name;
  const char* older;
  std::int32_t passes;
  bool stretched;
};
std::span<const Mode> SmoothingModes();
std::span<const Mode> WeightsModes();

// The row of a mode the options accepted, and its name.
const Mode& SmoothingMode(std::int32_t mode);
const char* SmoothingName(std::int32_t mode);
const char* WeightsName(std::int32_t mode);

}  // namespace kvtool
