// The results as text: an aligned table, CSV or JSON, written as they are
// formatted.
#pragma once

#include "output.hpp"
#include "run.hpp"

namespace kvtool {

// index, input, smoothed and standardized values in columns aligned on the
// decimal point, then the mean and the deviation.
void WriteTable(const Results& r, Sink& out);

// A header row "index,input,smoothed,standardized,mean,deviation", then one
// row per value; the mean and the deviation are on the first row only, the
// other rows leave those two fields empty.
void WriteCsv(const Results& r, Sink& out);

// One strict JSON object: input, smoothed, standardized (arrays), mean,
// deviation, smoothing, weights, tol. NaN and the infinities are null.
void WriteJson(const Results& r, Sink& out);

}  // namespace kvtool
