// The results as text: the table of output formats, each a name and its
// writer. A new format is one entry in that table (format.cpp) and one
// writer.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "output.hpp"
#include "run.hpp"

namespace kvtool {

struct OutputFormat {
  const char* name;
  // Writes the results, formatted as they are written.
  void (*write)(const Results& r, Sink& out);
};

// Every format, the default first.
std::span<const OutputFormat> Formats();

// The format named `name`, or nullptr.
const OutputFormat* FindFormat(std::string_view name);

// The formats' names for a message or the help: "table, csv or json".
std::string FormatNames();

// The writers.

// index, input, smoothed and standardized values in columns aligned on the
// decimal point, then the mean and the deviation. A rolling run: the mean
// and the deviation in two more columns, then the window.
void WriteTable(const Results& r, Sink& out);

// A header row "index,input,smoothed,standardized,mean,deviation", then one
// row per value; the mean and the deviation are on the first row only, the
// other rows leave those two fields empty. A rolling run: every row that
// ends a window has all six, the others their index and input alone.
void WriteCsv(const Results& r, Sink& out);

// One strict JSON object: input, smoothed, standardized (arrays), mean,
// deviation, smoothing, weights, tol. NaN and the infinities are null. A
// rolling run: mean and deviation are arrays too (null where a row ends no
// window, as smoothed and standardized are), and window takes their place.
void WriteJson(const Results& r, Sink& out);

}  // namespace kvtool
