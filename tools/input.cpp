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

// What the first line decides: the header, the column and the key.
struct Layout {
  std::vector<std::string> first;  // the first line's fields
  bool header = false;
  std::size_t index = 0;  // of the column
  std::size_t key = 0;    // of the key, when there is one
  std::string where;      // for a message about a row with too many fields
};

Layout Decide(const InputOptions& options, const NumberSpelling& spelling,
              const std::vector<std::string_view>& fields, std::string_view text, long line,
              Input& input) {
  Layout l;
  l.first.assign(fields.begin(), fields.end());
  const std::vector<std::string>& first = l.first;
  const std::size_t n = first.size();
  // The header: the first line of a file of several columns (as pandas
  // reads one); in a file of one column, a first line that is a name, or
  // the name the column is chosen by.
  if (!options.no_header) {
    l.header = n > 1 || spelling.IsName(first[0]) || first[0] == options.column.name;
  }
  if (!options.column.Given() && n > 1) {
    throw BadInput(
        LineError(line, std::to_string(n) + " columns" +
                            (l.header ? " (" + ListNames(first) + ")" : ": " + Quote(text)) +
                            ": choose one with --column NAME or --column-number N" +
                            spelling.DecimalCommaHint(text) + CommentHint(text, options.comment)));
  }
  if (options.column.Given()) {
    l.index =
        FindColumn(options.column, "--column", "--column-number", first, l.header, line, text);
  }
  input.has_key = options.key.Given();
  if (input.has_key) {
    l.key = FindColumn(options.key, "--key", "--key-number", first, l.header, line, text);
    input.key_name = l.header ? first[l.key] : "key";
  }
  input.column_number = static_cast<int>(l.index + 1);
  if (l.header) {
    input.column_name = first[l.index];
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

}  // namespace

Input ReadSeries(int fd, const InputOptions& options) {
  Input input;
  LineReader lines(fd);
  const char comment = options.comment;
  const NumberSpelling spelling(MissingSpellings(options), options.decimal, options.thousands);
  std::string_view text;
  if (!FirstLine(lines, comment, text)) return input;
  long line = lines.Number();
  const Delimiter delimiter = options.delimiter.kind == Delimiter::Kind::kDetect
                                  ? Detect(text, line, comment, options.decimal, options.thousands)
                                  : options.delimiter;
  Splitter splitter(delimiter, comment);
  text = splitter.Record(lines, text, line);
  const Layout l = Decide(options, spelling, splitter.Split(text, line), text, line, input);
  const std::size_t fields = l.first.size();

  const char cut_delimiter =
      delimiter.kind == Delimiter::Kind::kCharacter ? delimiter.character : 0;
  ColumnReader reader(input, spelling, options.missing, comment);
  if (lines.Size() > 0 && !lines.Compressed()) {
    reader.Reserve(static_cast<std::size_t>(lines.Size()) / 2 + 1);
  }
  reader.Choose(l.index, fields, l.header ? l.first[l.index] : std::string());
  auto take = [&](const std::vector<std::string_view>& row, long n) {
    reader.Take(l.index < row.size() ? &row[l.index] : nullptr, n, splitter.Cut());
    if (comment != 0) reader.NoteCut(text, splitter.Cut(), row.size(), cut_delimiter, n);
    if (input.has_key) reader.AddKey(l.key < row.size() ? row[l.key] : std::string_view(), n);
  };
  if (!l.header) take(std::vector<std::string_view>(l.first.begin(), l.first.end()), line);

  // A line that is one number is read without being split (most lines of a
  // one-column file are).
  const bool one_field = fields == 1 && !input.has_key && !spelling.MissingFirst();
  std::string_view plain;
  double number = 0.0;
  while (lines.Next(text)) {
    if (one_field && splitter.Plain(text, plain) &&
        spelling.Parse(plain, number) == NumberStatus::kOk) {
      reader.Add(number, lines.Number());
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
  reader.Finish();
  return input;
}

}  // namespace kvtool
