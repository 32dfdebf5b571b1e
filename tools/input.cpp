#include "input.hpp"

#include <algorithm>

#include "columns.hpp"
#include "error.hpp"
#include "lines.hpp"
#include "numbers.hpp"
#include "values.hpp"

namespace kvtool {
namespace {

std::vector<std::string> MissingSpellings(const InputOptions& options) {
  std::vector<std::string> missing = options.na_values;
  if (options.default_missing)
    missing.insert(missing.end(), kDefaultMissing, kDefaultMissing + kDefaultMissingCount);
  return missing;
}

// Blank lines, and lines of a comment.
bool Skipped(std::string_view line, char comment) {
  const std::string_view t = TrimBlanks(line);
  return t.empty() || (comment != 0 && t[0] == comment);
}

// The first line that is not blank or a comment, its byte-order mark gone;
// false when there is none.
bool FirstLine(LineReader& lines, char comment, std::string_view& text) {
  for (;;) {
    if (!lines.Next(text)) return false;
    if (lines.Number() == 1) {
      if (text.starts_with("\xef\xbb\xbf")) {
        text.remove_prefix(3);
      } else if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) {
        throw BadInput(LineError(1, "the input is UTF-16 text; give it as UTF-8"));
      }
    }
    if (!Skipped(text, comment)) return true;
  }
}

// What the first line decides: the header, the columns and the key.
struct Layout {
  std::vector<std::string> first;  // the first line's fields
  bool header = false;
  std::vector<std::size_t> index;  // of the columns
  std::size_t key = 0;             // of the key, when there is one
  std::string where;               // for a message about a row with too many fields
};

// What a column is called in a message: its header name, or its position.
std::string Called(const Layout& l, std::size_t index) {
  return l.header ? Quote(l.first[index]) : "column " + std::to_string(index + 1);
}

// How the column was chosen, for a message.
std::string ChosenBy(const ColumnChoice& c) {
  return c.name.empty() ? "--column-number " + std::to_string(c.number) : "--column " + c.name;
}

Layout Decide(const InputOptions& options, const NumberSpelling& spelling,
              const std::vector<std::string_view>& fields, std::string_view text, long line,
              Input& input) {
  Layout l;
  l.first.assign(fields.begin(), fields.end());
  const std::vector<std::string>& first = l.first;
  const std::size_t n = first.size();
  const bool several = options.columns.size() > 1 || options.all_columns;
  // The header: the first line of a file of several columns (as pandas
  // reads one); in a file of one column, a first line that is a name, or
  // the name the column is chosen by.
  if (!options.no_header) {
    l.header = n > 1 || spelling.IsName(first[0]) || first[0] == options.column.name ||
               std::any_of(options.columns.begin(), options.columns.end(),
                           [&](const ColumnChoice& c) { return first[0] == c.name; });
  }
  if (!options.column.Given() && !several && n > 1) {
    throw BadInput(
        LineError(line, std::to_string(n) + " columns" +
                            (l.header ? " (" + ListNames(first) + ")" : ": " + Quote(text)) +
                            ": choose one with --column NAME or --column-number N" +
                            spelling.DecimalCommaHint(text) + CommentHint(text, options.comment)));
  }
  input.has_key = options.key.Given();
  if (input.has_key) {
    l.key = FindColumn(options.key, "--key", "--key-number", first, l.header, line, text);
    input.key_name = l.header ? first[l.key] : "key";
  }
  if (options.all_columns) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!input.has_key || k != l.key) l.index.push_back(k);
    }
    if (l.index.empty()) {
      throw BadInput(LineError(line, "--all-columns: the only column is the key"));
    }
  } else if (several) {
    for (std::size_t c = 0; c < options.columns.size(); ++c) {
      const ColumnChoice& choice = options.columns[c];
      const std::size_t k =
          FindColumn(choice, "--column", "--column-number", first, l.header, line, text);
      for (std::size_t d = 0; d < c; ++d) {
        if (l.index[d] == k) {
          const std::string by = ChosenBy(options.columns[d]), again = ChosenBy(choice);
          throw BadInput(LineError(line, "the column " + Called(l, k) + " is chosen twice (" +
                                             (by == again ? by + " twice" : by + " and " + again) +
                                             "): name each column once"));
        }
      }
      l.index.push_back(k);
    }
  } else {
    l.index.push_back(
        options.column.Given()
            ? FindColumn(options.column, "--column", "--column-number", first, l.header, line, text)
            : 0);
  }
  input.column_number = static_cast<int>(l.index[0] + 1);
  if (l.header) {
    input.column_name = first[l.index[0]];
    // Said only where the header is not what one would expect of one.
    if (n > 1 && std::none_of(first.begin(), first.end(),
                              [&](const std::string& f) { return spelling.IsName(f); })) {
      input.notes.push_back("line " + std::to_string(line) +
                            " taken as the header, though it holds no name (" + ListNames(first) +
                            "); --no-header reads it as data");
    }
  }
  l.where = (l.header ? " where the header (line " : " where the first row (line ") +
            std::to_string(line) + ") has " + std::to_string(n);
  return l;
}

// Reads the chosen columns of every row, one reader a column: each row's
// fields are split once, whatever the number of columns.
std::vector<Input> Read(int fd, const InputOptions& options) {
  std::vector<Input> inputs(1);
  LineReader lines(fd);
  const char comment = options.comment;
  const NumberSpelling spelling(MissingSpellings(options), options.decimal, options.thousands);
  std::string_view text;
  if (!FirstLine(lines, comment, text)) return inputs;
  long line = lines.Number();
  const Delimiter delimiter = options.delimiter.kind == Delimiter::Kind::kDetect
                                  ? Detect(text, line, comment, options.decimal, options.thousands)
                                  : options.delimiter;
  Splitter splitter(delimiter, comment);
  text = splitter.Record(lines, text, line);
  const Layout l = Decide(options, spelling, splitter.Split(text, line), text, line, inputs[0]);
  const std::size_t fields = l.first.size();
  const std::size_t columns = l.index.size();
  // Every column's input has the name and the position of its column; the
  // key and the notes of the first line are the first column's.
  inputs.resize(columns);
  for (std::size_t c = 1; c < columns; ++c) {
    inputs[c].column_number = static_cast<int>(l.index[c] + 1);
    if (l.header) inputs[c].column_name = l.first[l.index[c]];
  }

  const char cut_delimiter =
      delimiter.kind == Delimiter::Kind::kCharacter ? delimiter.character : 0;
  std::vector<ColumnReader> readers;
  readers.reserve(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    readers.emplace_back(inputs[c], spelling, options.missing, comment);
    ColumnReader& reader = readers.back();
    // A row with a value in the column at position i (from 0) takes i + 2
    // bytes at least: the delimiters before it, the value and a line end.
    if (lines.Size() > 0 && !lines.Compressed()) {
      const std::size_t least = columns == 1 ? 2 : l.index[c] + 2;
      reader.Reserve(static_cast<std::size_t>(lines.Size()) / least + 1);
    }
    reader.Choose(l.index[c], fields, l.header ? l.first[l.index[c]] : std::string());
    if (options.all_columns) reader.Probe();
  }
  const bool has_key = inputs[0].has_key;
  auto take = [&](const std::vector<std::string_view>& row, long n) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t k = l.index[c];
      readers[c].Take(k < row.size() ? &row[k] : nullptr, n, splitter.Cut());
      if (comment != 0) readers[c].NoteCut(text, splitter.Cut(), row.size(), cut_delimiter, n);
    }
    if (has_key) readers[0].AddKey(l.key < row.size() ? row[l.key] : std::string_view(), n);
  };
  if (!l.header) take(std::vector<std::string_view>(l.first.begin(), l.first.end()), line);

  // A line that is one number is read without being split (most lines of a
  // one-column file are).
  const bool one_field = fields == 1 && columns == 1 && !has_key && !spelling.MissingFirst();
  std::string_view plain;
  double number = 0.0;
  while (lines.Next(text)) {
    if (one_field && splitter.Plain(text, plain) &&
        spelling.Parse(plain, number) == NumberStatus::kOk) {
      readers[0].Add(number, lines.Number());
      continue;
    }
    if (Skipped(text, comment)) continue;
    const long n = lines.Number();
    text = splitter.Record(lines, text, n);
    const std::vector<std::string_view>& row = splitter.Split(text, n);
    if (row.size() > fields) {
      // Under a one-field first line, a comma in a number splits it.
      const std::string hint = fields == 1 ? spelling.DecimalCommaHint(TrimBlanks(text)) : "";
      throw BadInput(
          LineError(n, Count(row.size(), "field", "fields") + l.where + ": " + Quote(text) + hint));
    }
    take(row, n);
  }
  for (ColumnReader& reader : readers) reader.Finish();
  if (options.all_columns) {
    // The columns that are not numeric are left out, and named.
    std::vector<Input> numeric;
    std::string skipped;
    std::size_t left = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      if (readers[c].Numeric()) {
        numeric.push_back(std::move(inputs[c]));
      } else {
        if (left++ < 20) {
          skipped += (skipped.empty() ? "" : ", ") + Called(l, l.index[c]) + " (" +
                     readers[c].NotNumeric() + ")";
        }
      }
    }
    if (numeric.empty()) {
      throw BadInput("--all-columns: no column is numeric (" + skipped +
                     (left > 20 ? ", ..." : "") + ")");
    }
    if (!readers[0].Numeric()) {
      // The key and the first line's notes go with the first column kept.
      numeric[0].has_key = has_key;
      numeric[0].key_name = std::move(inputs[0].key_name);
      numeric[0].keys = std::move(inputs[0].keys);
      numeric[0].notes.insert(numeric[0].notes.begin(), inputs[0].notes.begin(),
                              inputs[0].notes.end());
    }
    if (left > 0) {
      numeric[0].notes.push_back("--all-columns left out " +
                                 Count(left, "column that is", "columns that are") +
                                 " not numeric: " + skipped + (left > 20 ? ", ..." : ""));
    }
    inputs = std::move(numeric);
  }
  return inputs;
}

}  // namespace

Input ReadSeries(int fd, const InputOptions& options) {
  return std::move(Read(fd, options)[0]);
}

std::vector<Input> ReadColumns(int fd, const InputOptions& options) {
  return Read(fd, options);
}

}  // namespace kvtool
