// The results as text: an aligned table, CSV or JSON.
#pragma once

#include <string>

#include "run.hpp"

namespace kvtool {

// index, input, smoothed and standardized values in columns aligned on the
// decimal point, then the mean and the deviation.
std::string FormatTable(const Results& r);

// A header row "index,input,smoothed,standardized", then one row per value.
std::string FormatCsv(const Results& r);

// One strict JSON object (keys input, smoothed, standardized, mean,
// deviation, smooth, mean_mode, tol); NaN and the infinities are the strings
// "nan", "inf" and "-inf".
std::string FormatJson(const Results& r);

}  // namespace kvtool
