// Reading a series: one number per line, or one column of a CSV file.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace kvtool {

// Which CSV column to read. Without one, every line holds one number.
struct ColumnChoice {
  bool csv = false;
  std::string name;  // the header's name for the column, or empty
  int number = 0;    // 1-based column number when `name` is empty
};

// Reads the whole series. Blank lines and '#' comments are skipped. In a CSV
// file the first row is a header when its field in the chosen column is not
// a number; a column chosen by name needs that header. Throws a ToolError
// (bad input) naming the line and its text.
std::vector<double> ReadSeries(std::istream& in, const ColumnChoice& column);

}  // namespace kvtool
