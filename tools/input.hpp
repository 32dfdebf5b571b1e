// Reading a series: one value per line, or one column of a delimited file
// (comma, semicolon, tab or blank separated).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kvtool {

// Lines longer than this (without their line end) are refused: a file that
// is no text, such as /dev/zero, stops at once instead of filling memory.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Which column to read. Without one, the file must hold a single column.
struct ColumnChoice {
  std::string name;  // the header's name for the column, or empty
  int number = 0;    // 1-based column number when `name` is empty; 0: none given
  bool Given() const { return !name.empty() || number > 0; }
};

// What separates the fields of a line.
struct Delimiter {
  enum class Kind {
    kDetect,      // decided by the first line
    kCharacter,   // each `character` ends a field
    kWhitespace,  // any run of spaces and tabs ends a field
  };
  Kind kind = Kind::kDetect;
  char character = ',';
};

struct InputOptions {
  ColumnChoice column;
  Delimiter delimiter;
  bool missing_as_nan = false;  // read missing values as NaN instead of refusing them
};

struct Input {
  std::vector<double> values;
  std::size_t non_finite = 0;              // how many values are NaN or infinite
  std::size_t first_non_finite_index = 0;  // the first of them
  long first_non_finite_line = 0;          // and its line
};

// Reads the whole series from the file descriptor `fd`, a line at a time,
// keeping nothing of the text but the numbers.
//
// A UTF-8 byte-order mark is skipped; blank lines and everything from a '#'
// outside quotes on are skipped. The first remaining line decides the
// delimiter (unless one is given) and the number of fields every line must
// have. It is a header when the chosen column's field is neither a number nor
// a missing value (a column chosen by name needs one). Without a chosen
// column the file must have one field per line. Missing values (an empty
// field, NA, N/A, n/a, <NA>, null, NULL, None) are refused unless
// `missing_as_nan`. Throws a ToolError (bad input) naming the line, and the
// column where the line has several.
Input ReadSeries(int fd, const InputOptions& options);

}  // namespace kvtool
