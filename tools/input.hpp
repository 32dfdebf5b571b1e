// Reading a series: one value per line, or one column of a delimited file
// (comma, semicolon, tab or blank separated), plain or gzip-compressed.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lines.hpp"
#include "values.hpp"

namespace kvtool {

// The most values a series may have: the library takes fewer than 2^29
// values in one run. A longer series is refused where it passes this, its
// rows no further read; so are as many rows (holes included).
constexpr std::size_t kMaxValues = (std::size_t{1} << 29) - 1;

// The most bytes the key column may hold in all.
constexpr std::size_t kMaxKeyBytes = std::size_t{1} << 32;

// A column of the file: by its header name, or by its position.
struct ColumnChoice {
  std::string name;  // the header's name for the column, or empty
  int number = 0;    // 1-based column number when `name` is empty; 0: none given
  bool Given() const { return !name.empty() || number > 0; }
};

// What a missing value (a field spelled as one: an empty field, NA, NaN,
// ..., or a field a short row lacks) becomes.
enum class Missing {
  kError,  // the run stops, naming the line
  kNan,    // a NaN value
  kOmit,   // no value: the row is a hole, left out of the run
};

struct InputOptions {
  ColumnChoice column;                // the column of a one-column run
  std::vector<ColumnChoice> columns;  // every --column and --column-number, in order
  bool all_columns = false;           // every numeric column but the key
  ColumnChoice key;                   // a column carried through verbatim; none when not Given()
  Delimiter delimiter;
  Missing missing = Missing::kError;
  bool no_header = false;              // the first line is data, whatever it holds
  char comment = 0;                    // the comment character; 0: none
  char decimal = '.';                  // the decimal mark
  char thousands = 0;                  // the thousands separator; 0: none
  bool default_missing = true;         // pandas' spellings of a missing value
  std::vector<std::string> na_values;  // more spellings of a missing value
};

// The text of one column, row by row, kept verbatim: in blocks, so that it
// is never copied to grow, each key taking its text and 8 bytes.
class Keys {
 public:
  void Add(std::string_view text) {
    if (!text.empty()) {
      // A key never straddles two blocks: one that would begins the next.
      if (text_.empty() || text.size() > kTextBlock - used_) {
        text_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlock));
        used_ = 0;
      }
      std::memcpy(text_.back().get() + used_, text.data(), text.size());
      used_ += text.size();
      bytes_ += text.size();
    }
    ends_.Add(text_.empty() ? 0 : (text_.size() - 1) * kTextBlock + used_);
  }
  std::size_t Size() const { return ends_.Size(); }
  std::size_t Bytes() const { return bytes_; }
  std::string_view At(std::size_t row) const {
    const std::size_t end = ends_.At(row);
    std::size_t begin = row == 0 ? 0 : ends_.At(row - 1);
    if (end == begin) return {};
    const std::size_t block = (end - 1) / kTextBlock;
    if (begin / kTextBlock != block) begin = block * kTextBlock;  // it began the block
    return std::string_view(text_[block].get() + (begin - block * kTextBlock), end - begin);
  }

 private:
  // Larger than a key can be (a line), and than the allocator keeps.
  static constexpr std::size_t kTextBlock = std::size_t{64} << 20;
  static_assert(kTextBlock > kMaxLineBytes);
  std::vector<std::unique_ptr<char[]>> text_;
  std::size_t used_ = 0;      // of the last block
  std::size_t bytes_ = 0;     // of text, in all
  Blocks<std::size_t> ends_;  // where each key ends, counted over the blocks
};

struct Input {
  std::vector<double> values;              // the values present, in row order
  std::size_t rows = 0;                    // the data rows, holes included
  std::vector<std::size_t> holes;          // rows (from 0) without a value, under Missing::kOmit
  std::size_t non_finite = 0;              // how many values are NaN or infinite
  std::size_t first_non_finite_index = 0;  // the first of them
  long first_non_finite_line = 0;          // and its line
  std::size_t missing_as_nan = 0;          // of them, missing values read as NaN
  std::string column_name;  // the chosen column's header name; empty without a header
  int column_number = 0;    // the chosen column's position, from 1
  bool has_key = false;
  std::string key_name;            // the key column's header name, or "key"
  Keys keys;                       // one per row, when has_key
  std::vector<std::string> notes;  // what the reading has to say on standard error
};

// Reads the whole series from the file descriptor `fd`, a line at a time,
// keeping nothing of the text but the numbers (and the key column, when
// asked for). Gzip-compressed input is inflated as it is read; other
// compressed formats are refused by their magic bytes. A regular file that
// changes size while it is read is refused.
//
// A UTF-8 byte-order mark is skipped; blank lines are skipped, and with a
// comment character so are comment lines and the rest of a line from it on
// (outside quotes). Line ends are LF, CRLF or CR; a quoted field may hold
// them, its lines one row named by its first. The first line decides the
// delimiter (unless one is given) and how many fields a row may have; a row
// with more is refused, one with fewer has missing values where it ends.
// In a file of several columns the first line is the header (unless
// `no_header`); in one of a single column it is a header only when it looks
// like a name: neither a number, nor a malformed one, nor a missing value.
// Missing values (pandas' spellings: an empty field, NA, NaN, nan, N/A,
// null, ...; unless `default_missing` is off; and those of `na_values`)
// are refused, read as NaN or left out as `missing` says. A series of more
// than kMaxValues values (or rows) is refused at the row that passes it.
// Throws a ToolError (bad input) naming the line, and the column where the
// line has several.
Input ReadSeries(int fd, const InputOptions& options);

// Reads several columns in one pass, as ReadSeries reads one: those of
// `options.columns` in their order (a column chosen twice is refused), or
// with `options.all_columns` every numeric column but the key, in the
// file's order (the others named in a note). One input per column, each
// with its own values and holes; the key and the notes are the first's.
std::vector<Input> ReadColumns(int fd, const InputOptions& options);

}  // namespace kvtool
