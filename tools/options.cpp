/*
 * Turns the command line into one Options value, and holds the help text that describes it. A
 * single pass over the arguments tells file names from options, hands each value to a small
 * parser, and stores the result in the settings, the reading options or the output choices. Each
 * parser checks its own text alone; rules that tie several options together are checked after the
 * pass, when their order no longer matters. Errors leave as BadInput exceptions whose message
 * quotes the refused text, so a caller gets a complete Options or none.
 */
#include "options.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "error.hpp"
#include "numbers.hpp"
#include "run.hpp"

namespace kvtool {
namespace {

// The layout matters as well as the words, because ManPage parses this kind of text. The first
// line must begin with "usage: ", a section starts at a lowercase line ending in a colon, an
// option entry starts with two spaces and a hyphen, and two spaces or more part its term from its
// text. A blank line ends the options, so none may stand between two entries. The 1048576 bytes
// named below are kMaxLineBytes, 1 << 20, and must change with it.
constexpr const char* kUsage =
    R"(usage: kestravol [OPTIONS] [FILE]

Runs the library on one series and prints, for every value, its index, the
input, the smoothed and the standardized value, then the mean and the
deviation. The series is read from FILE, or from standard input when FILE is
missing or "-": one number per line, or one column of a file of delimited
columns (CSV), plain or gzip-compressed. Blank lines are skipped.

options:
  --smoothing MODE   single (2, the default): one three-point pass
                     none (-1): no smoothing
                     single-stretched (0): one three-point pass, stretched
                       back onto the input's range
                     converge-stretched (1): passes, each stretched back
                       onto the input's range, until the change between
                       passes settles within --tol (at most 10001 passes)
                     The stretched modes move the level of a trending
                     series: its mean and deviation come out changed.
  --weights MODE     equal (0, the default), linear (1) or quadratic (2):
                     the weights of the reference mean (linear and
                     quadratic weigh the first value most)
  --tol X            the tolerance of converge-stretched (default 0.001); it
                     must be greater than zero in every mode
  --window W         a rolling run: for every value from the W-th on, the run
                     of the W values ending there, of which it keeps the
                     last smoothed and standardized value, the mean and the
                     deviation (a whole number from 1 to the series' length)
  --column NAME      read the column with this header name (a name may be a
                     number: --column 1990); needed when the lines have
                     several fields
  --column-number N  read the N-th column (from 1). Both may be repeated,
                     and mixed: each column chosen is a series of its own,
                     run on its own, all read in one pass over the file
  --all-columns      every numeric column but the key, each a series: a
                     column whose fields present all read as numbers or
                     missing values, one number at least
  --key NAME, --key-number N
                     carry this column through, verbatim, into the outputs
                     and onto the plot's x axis (dates, numbers or labels)
  --no-header        the first line is data. Else, in a file of several
                     columns the first line is the header; in a file of one
                     column it is a header when it is no number
  --delimiter D      what separates the fields: comma, semicolon, tab,
                     whitespace (runs of blanks) or one character; by default
                     whichever of these the first line holds
  --comment C        lines starting with the character C are skipped, and a
                     C outside quotes ends a line (default: no comments)
  --missing WHAT     error (the default): refuse missing values (pandas'
                     spellings: an empty field, NA, NaN, nan, -nan, N/A,
                     n/a, #N/A, <NA>, null, NULL, None, ...; or a short row
                     without the column); nan: read them as NaN; omit: leave
                     them out of the run, each output keeping their rows
                     empty. NaN is never a number: it is one of these
  --na-values LIST   more spellings of a missing value, separated by commas
  --no-default-na    only the spellings of --na-values are missing values
                     (and a short row's lacking fields)
  --decimal C        the decimal mark (default: a point), e.g. --decimal ,
  --thousands C      the thousands separator, between digits before the
                     decimal mark (default: none), e.g. --thousands .
  --format F         table (the default), csv or json
  --plot FILE        also write a plot (SVG) of the input, the smoothed and
                     the standardized series
  -q, --quiet        no notes on standard error (what the tool took for the
                     header where it is unusual); warnings stay
  -V, --version      print the version and exit
  -h, --help         print this and exit

A row may have fewer fields than the first line, never more; lines of more
than 1048576 bytes are refused. Numbers are printed as the shortest
decimal that reads back as the same double. In the table and CSV, NaN and
the infinities are nan, inf and -inf; in JSON they are null. CSV puts the
mean and the deviation in its last two columns, on the first row only;
under --window, on every row, and the first W - 1 rows, which end no
window, hold their input alone.

A converging run that takes more than a second shows its passes and their
latest change on standard error while it runs, when that is a terminal.
Ctrl-C (SIGINT) or SIGTERM stops the tool cleanly: a run between two of its
passes, the writing before its next block. No plot is put in place, and
nothing is written unless standard output had already begun. A second one
ends the tool at once.

examples:
  kestravol series.txt            one number per line, from a file
  seq 10 | kestravol --smoothing none --plot out.svg
                                  standard input; an SVG plot too
  kestravol --column reading --key date --missing omit --format csv data.csv
                                  one column of a CSV, its dates carried
  kestravol --column s01 --column s02 --key date --format csv data.csv
                                  two columns, each run as its own series
  kestravol --smoothing converge-stretched --tol 1e-6 --format json data.txt
  kestravol --window 20 --smoothing none --format csv data.txt
                                  a rolling z-score over 20 values

exit status:
0 done; 2 bad options or bad input (nothing is written); 1 an output
could not be written, or memory ran out;
130 stopped by SIGINT (Ctrl-C), 143 stopped by SIGTERM; a reader of
standard output that goes away ends the tool quietly, as SIGPIPE ends
programs (141 in a shell).
)";

// Whether `text` is one of the space-separated names in `names`.
bool AmongNames(std::string_view text, std::string_view names) {
  // Takes one name off the front per turn. For the last name `end` is npos, so substr gives all
  // that is left and the break ends the search; an empty list never enters the loop.
  while (!names.empty()) {
    const std::size_t end = names.find(' ');
    if (names.substr(0, end) == text) return true;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return false;
}

// A mode of the library's table: its name, an older name, or its number.
std::int32_t ParseMode(const std::string& option, std::string_view text,
                       std::span<const Mode> modes) {
  // The lowest and highest numbers are gathered during the search for a name, so they are complete
  // only once no name has matched. `modes` must not be empty, since front() is read at once.
  std::int32_t first = modes.front().number, last = first;
  for (const Mode& m : modes) {
    if (text == m.name || AmongNames(text, m.older)) return m.number;
    first = m.number < first ? m.number : first;
    last = m.number > last ? m.number : last;
  }
  // A number is held against the range only, not against each entry, so the numbers in a table
  // must follow one another without gaps. With modes -1 to 2, "2" is taken and "3" refused.
  std::int32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The pointer check refuses text left over, as in "1x"; empty text and a leading '+' already
  // fail in from_chars.
  if (r.ec == std::errc() && r.ptr == text.data() + text.size() && v >= first && v <= last) {
    return v;
  }
  std::string expected;
  // Each name brings its own ", ", so the list runs straight on into "or -1..2".
  for (const Mode& m : modes) expected += std::string(m.name) + ", ";
  throw BadInput(option + ": expected " + expected + "or " + std::to_string(first) + ".." +
                 std::to_string(last) + ", got " + Quote(text));
}

// The text is kept as a name even when it is all digits, so `--column 1990` looks for a header and
// `--column-number 1990` for a position.
ColumnChoice ParseColumnName(const std::string& option, std::string_view text) {
  if (text.empty()) throw BadInput(option + ": expected a header name");
  ColumnChoice c;
  c.name = text;
  return c;
}

ColumnChoice ParseColumnNumber(const std::string& option, std::string_view text) {
  ColumnChoice c;
  // The whole text must be the number: "2x" stops early, "1.5" stops at the point, and "0" parses
  // but falls below the first column. All of them throw, so a half-read number never leaves here.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), c.number);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || c.number < 1) {
    throw BadInput(option + ": expected a column number from 1, got " + Quote(text));
  }
  return c;
}

// The result is never kDetect; that kind stays in the options only when --delimiter is not given.
// For whitespace the `character` field keeps its default comma, which means nothing there, so code
// must look at `kind` before it reads `character`.
Delimiter ParseDelimiter(std::string_view text) {
  Delimiter d;
  d.kind = Delimiter::Kind::kCharacter;
  if (text == "comma" || text == ",") {
    d.character = ',';
  } else if (text == "semicolon" || text == ";") {
    d.character = ';';
  } else if (text == "tab" || text == "\t") {
    d.character = '\t';
  } else if (text == "whitespace" || text == "space" || text == " ") {
    d.kind = Delimiter::Kind::kWhitespace;
  } else if (text.size() == 1 && text[0] > ' ' && text[0] < 0x7f &&
             std::string_view("\"#.+-0123456789").find(text[0]) == std::string_view::npos &&
             !((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z')) {
    // What gets here is one printable ASCII character that could not be part of a number or a
    // quoted field, such as '|'. Setting bit 0x20 folds capitals onto small letters ('A', 0x41,
    // becomes 'a', 0x61), so one range test covers both cases.
    d.character = text[0];
  } else {
    throw BadInput(
        "--delimiter: expected comma, semicolon, tab, whitespace or one character other "
        "than a letter, a digit or one of \" # . + -, got " +
        Quote(text));
  }
  return d;
}

// A decimal mark or a thousands separator: one character that is not part
// of a number otherwise (a digit, a sign, an exponent's letter), a quote,
// or a control byte; a thousands separator may be a space.
char ParseMark(const std::string& option, std::string_view text, bool thousands) {
  // Only the thousands separator may be a space, as in "1 234"; the flag also decides whether the
  // message mentions it.
  const bool space = thousands && text == " ";
  // The length is tested first, so text[0] is read only when there is exactly one character. Tabs
  // and other control bytes fall under the `<= ' '` test.
  if (text.size() != 1 || (!space && (text[0] <= ' ' || text[0] >= 0x7f)) ||
      std::string_view("\"+-0123456789eEdD").find(text[0]) != std::string_view::npos ||
      ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z')) {
    throw BadInput(option + ": expected one character other than a letter, a digit, a sign or " +
                   "a quote" + (thousands ? " (a space may be one)" : "") + ", got " + Quote(text));
  }
  return text[0];
}

// The decimal mark, the thousands separator, the delimiter and the
// comment character are all told apart.
void CheckMarks(const InputOptions& r) {
  // With detection left on, neither flag is set and the delimiter is not compared here: Detect is
  // given both marks to leave out of its candidates.
  const bool whitespace = r.delimiter.kind == Delimiter::Kind::kWhitespace;
  const bool character = r.delimiter.kind == Delimiter::Kind::kCharacter;
  // The defaults count too: `--thousands .` alone meets the default decimal point and is refused,
  // so it needs `--decimal ,` beside it. A thousands separator of 0 means none and cannot equal a
  // decimal mark, as ParseMark refuses control bytes.
  if (r.decimal == r.thousands) {
    throw BadInput("--decimal and --thousands are the same character");
  }
  if (character && r.delimiter.character == r.decimal) {
    throw BadInput("--decimal and --delimiter are the same character");
  }
  // Under whitespace any blank ends a field, so a space as separator would split "1 234" into two
  // fields.
  if (r.thousands != 0 &&
      ((character && r.delimiter.character == r.thousands) || (whitespace && r.thousands == ' '))) {
    throw BadInput("--thousands and --delimiter are the same character");
  }
  // A comment character ends the line wherever it stands outside quotes, so as a decimal mark it
  // would cut "1,5" down to "1".
  if (r.comment != 0 && (r.comment == r.decimal || r.comment == r.thousands)) {
    throw BadInput(std::string("--comment and --") +
                   (r.comment == r.decimal ? "decimal" : "thousands") + " are the same character");
  }
}

}  // namespace

// `argv` must begin with the first real argument, since index 0 is parsed like the rest and a
// program name there would be taken as the input file. A repeated option overwrites its earlier
// value, except that the chosen columns and the --na-values spellings add up.
Options ParseOptions(int argc, const char* const* argv) {
  Options o;
  bool have_input = false;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" is a file argument, not an option. The empty test comes before arg[0], which an
    // empty view does not have.
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      if (have_input) {
        throw BadInput("only one input file, got " + Quote(o.input.empty() ? "-" : o.input) +
                       " and " + Quote(arg));
      }
      // "-" is stored as an empty name, the same as when no file is given. That is why
      // `have_input` is kept apart: without it, `- a.txt` would pass as one input.
      o.input = arg == "-" ? "" : std::string(arg);
      have_input = true;
      continue;
    }
    // Everything after "--" is a file argument, which lets a name such as "-data.txt" through.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // Only a flag is set and the loop goes on, so a bad option after --help still throws.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--man-page") {
      o.man_page = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (arg == "--version" || arg == "-V") {
      o.version = true;
      continue;
    }
    // --name VALUE or --name=VALUE
    std::string_view name = arg, value;
    bool inline_value = false;
    // The split is at the first '=', so a value may hold more of them: `--na-values=a=b` gives
    // "a=b".
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    // Keeps the spelling the user typed, so a message about `--smooth` says --smooth and not
    // --smoothing.
    const std::string option(name);
    // Moves `i` past the value it takes, so a branch must call it once at most. The next argument
    // is taken whatever it begins with, which is what makes `--smoothing -1` work. An inline value
    // may be empty: `--tol=` passes "" on to the parser.
    auto take_value = [&] {
      if (inline_value) return value;
      if (i + 1 >= argc) throw BadInput(option + " needs a value");
      return std::string_view(argv[++i]);
    };
    if (name == "--smoothing" || name == "--smooth") {
      o.settings.smoothing = ParseMode(option, take_value(), SmoothingModes());
    } else if (name == "--weights" || name == "--mean") {
      o.settings.weights = ParseMode(option, take_value(), WeightsModes());
    } else if (name == "--tol") {
      const auto text = take_value();
      // ParseNumber writes to the setting only when it returns kOk; the other two results throw.
      switch (ParseNumber(text, o.settings.tol)) {
        case NumberStatus::kOk:
          break;
        case NumberStatus::kOutOfRange:
          throw BadInput("--tol: out of the range of a double: " + Quote(text));
        case NumberStatus::kNotANumber:
          throw BadInput("--tol: not a number: " + Quote(text));
      }
      o.settings.tol_text = text;
    } else if (name == "--window") {
      const auto text = take_value();
      const auto r = std::from_chars(text.data(), text.data() + text.size(), o.settings.window);
      // Only the lower bound can be checked here, because the length of the series is not known
      // until the input is read.
      if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
          o.settings.window < 1) {
        throw BadInput("--window: expected a whole number of values from 1, got " + Quote(text));
      }
    } else if (name == "--column") {
      // Names and numbers go into one list, so columns chosen both ways keep their order on the
      // command line.
      o.reading.columns.push_back(ParseColumnName(option, take_value()));
    } else if (name == "--column-number") {
      o.reading.columns.push_back(ParseColumnNumber(option, take_value()));
    } else if (name == "--all-columns" && !inline_value) {
      // The test for an inline value makes `--all-columns=x` fall through to the unknown option
      // error instead of dropping the "x"; the other flags without a value do the same.
      o.reading.all_columns = true;
    } else if (name == "--key") {
      // --key and --key-number set the same field, so the last one given decides.
      o.reading.key = ParseColumnName(option, take_value());
    } else if (name == "--key-number") {
      o.reading.key = ParseColumnNumber(option, take_value());
    } else if (name == "--no-header" && !inline_value) {
      o.reading.no_header = true;
    } else if (name == "--comment") {
      const auto c = take_value();
      if (c.size() != 1 || c[0] <= ' ' || c[0] == 0x7f || c[0] == '"') {
        throw BadInput("--comment: expected one character other than a blank or a quote, got " +
                       Quote(c));
      }
      o.reading.comment = c[0];
    } else if (name == "--decimal") {
      o.reading.decimal = ParseMark(option, take_value(), false);
    } else if (name == "--thousands") {
      o.reading.thousands = ParseMark(option, take_value(), true);
    } else if (name == "--na-values") {
      const auto list = take_value();
      // Cuts the list at its commas. For "x,yy" the first turn finds the comma at 1 and stores
      // "x", then from = 2 finds none, and substr cuts the oversized count to what is left, "yy".
      // Empty parts are kept: "a,,b" adds an empty spelling between the two.
      for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(',', from);
        o.reading.na_values.emplace_back(list.substr(from, comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
    } else if (name == "--no-default-na" && !inline_value) {
      o.reading.default_missing = false;
    } else if (name == "--delimiter") {
      o.reading.delimiter = ParseDelimiter(take_value());
    } else if (name == "--missing") {
      const auto m = take_value();
      if (m == "error") {
        o.reading.missing = Missing::kError;
      } else if (m == "nan") {
        o.reading.missing = Missing::kNan;
      } else if (m == "omit") {
        o.reading.missing = Missing::kOmit;
      } else {
        throw BadInput("--missing: expected error, nan or omit, got " + Quote(m));
      }
    } else if (name == "--format") {
      const auto f = take_value();
      o.format = FindFormat(f);
      if (o.format == nullptr) {
        throw BadInput("--format: expected " + FormatNames() + ", got " + Quote(f));
      }
    } else if (name == "--plot") {
      o.plot = take_value();
      // Refusing an empty name leaves an empty `plot` to mean that no plot was asked for.
      if (o.plot.empty()) throw BadInput("--plot needs a file name");
    } else {
      throw BadInput("unknown option " + Quote(arg) + " (see --help)");
    }
  }
  // Checked after the loop, since either option may come first; inside it, the later one would not
  // be known yet.
  if (o.reading.comment != 0 && o.reading.delimiter.kind == Delimiter::Kind::kCharacter &&
      o.reading.delimiter.character == o.reading.comment) {
    throw BadInput("--comment and --delimiter are the same character");
  }
  // Both forms choose columns, and no order between the chosen ones and the found ones is defined,
  // so the mix is refused.
  if (o.reading.all_columns && !o.reading.columns.empty()) {
    throw BadInput(
        "--all-columns reads every numeric column: give it without --column and "
        "--column-number");
  }
  // One column is read as it always was; several are each a series.
  if (o.reading.columns.size() == 1) o.reading.column = o.reading.columns[0];
  // Needs the final values of all four marks, so it can run only after the last argument.
  CheckMarks(o.reading);
  return o;
}

// The text is a string literal: the pointer stays valid for the whole run and is not to be freed.
const char* Usage() {
  return kUsage;
}

}  // namespace kvtool
