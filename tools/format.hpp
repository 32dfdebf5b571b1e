// The results as text: the table of output formats, each a name and its
// writer. A new format is one entry in that table (format.cpp) and one
// writer.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output.hpp"
#include "run.hpp"

namespace kvtool {

struct OutputFormat {
  const char* name;
  // Writes the results, formatted as they are written.
  void (*write)(const Results& r, Sink& out);
  // Writes the results of several columns (--column given more than once,
  // --all-columns), each its own run over the same rows; the key, when
  // there is one, is in the first column's layout.
  void (*write_columns)(const std::vector<Results>& columns, Sink& out);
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

// Several columns. The table and CSV: the index (and the key), then for
// every column NAME (its input), NAME.smoothed, NAME.standardized, and in
// CSV NAME.mean and NAME.deviation as a one-column CSV has them; the table
// prints each column's mean and deviation after the rows (a rolling run:
// the two in columns of their own, as for one column). JSON: {"columns":
// [...]}, one object a column, that of a one-column run with "column", the
// column's name, first.
void WriteTableColumns(const std::vector<Results>& columns, Sink& out);
void WriteCsvColumns(const std::vector<Results>& columns, Sink& out);
void WriteJsonColumns(const std::vector<Results>& columns, Sink& out);

}  // namespace kvtool
