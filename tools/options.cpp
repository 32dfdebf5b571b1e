#include "options.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "error.hpp"
#include "numbers.hpp"

namespace kvtool {
namespace {

constexpr const char* kUsage =
    R"(usage: kestravol [OPTIONS] [FILE]

Runs the library on one series and prints, for every value, its index, the
input, the smoothed and the standardised value, then the mean and the
deviation. The series is read from FILE, or from standard input when FILE is
missing or "-": one number per line, or one column of a CSV file. Blank lines
and everything from a '#' on are skipped.

options:
  --smooth MODE    none (-1): no smoothing
                   once (0): one three-point pass, stretched back onto the
                     input's range
                   converge (1, the default): passes, each stretched back
                     onto the input's range, until the change between
                     passes settles within --tol
                   plain (2): one three-point pass
  --mean MODE      plain (0, the default), linear (1) or quadratic (2):
                   the weighting of the reference mean (the first value
                   weighs most)
  --tol X          the tolerance of "converge" (default 1e-3); it must be
                   greater than zero in every mode
  --column NAME|N  read the CSV column with this header name, or the N-th
                   column (from 1); a first row whose field in that column is
                   not a number is taken as the header
  --format F       table (default), csv or json
  --plot FILE.svg  also write a plot of the input, the smoothed and the
                   standardised series
  --help           print this and exit

Numbers are printed as the shortest decimal that reads back as the same
double; nan, inf and -inf are spelled so (in JSON as strings).

exit status: 0 done; 2 bad options or bad input (nothing is written);
1 an output could not be written.
)";

// A mode: one of `names` (for first, first + 1, ...) or an integer in range.
std::int32_t ParseMode(const char* option, std::string_view text,
                       std::initializer_list<const char*> names, std::int32_t first) {
  std::int32_t mode = first;
  std::string expected;
  for (const char* name : names) {
    if (text == name) return mode;
    expected += std::string(name) + ", ";
    ++mode;
  }
  const std::int32_t last = mode - 1;
  std::int32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size() && v >= first && v <= last) {
    return v;
  }
  throw BadInput(std::string(option) + ": expected " + expected + "or " + std::to_string(first) +
                 ".." + std::to_string(last) + ", got " + Quote(text));
}

ColumnChoice ParseColumn(std::string_view text) {
  ColumnChoice c;
  c.csv = true;
  if (text.empty()) throw BadInput("--column: expected a header name or a column number");
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), c.number);
    if (r.ec != std::errc() || c.number < 1) {
      throw BadInput("--column: column numbers start at 1, got " + Quote(text));
    }
  } else {
    c.name = text;
  }
  return c;
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv) {
  Options o;
  bool have_input = false;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      if (have_input) {
        throw BadInput("only one input file, got " + Quote(o.input) + " and " + Quote(arg));
      }
      o.input = arg == "-" ? "" : std::string(arg);
      have_input = true;
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    // --name VALUE or --name=VALUE
    std::string_view name = arg, value;
    bool inline_value = false;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const std::string option(name);
    auto take_value = [&] {
      if (inline_value) return value;
      if (i + 1 >= argc) throw BadInput(option + " needs a value");
      return std::string_view(argv[++i]);
    };
    if (name == "--smooth") {
      o.settings.smooth =
          ParseMode("--smooth", take_value(), {"none", "once", "converge", "plain"}, -1);
    } else if (name == "--mean") {
      o.settings.mean = ParseMode("--mean", take_value(), {"plain", "linear", "quadratic"}, 0);
    } else if (name == "--tol") {
      const auto text = take_value();
      if (ParseNumber(text, o.settings.tol) != NumberStatus::kOk) {
        throw BadInput("--tol: not a number: " + Quote(text));
      }
    } else if (name == "--column") {
      o.column = ParseColumn(take_value());
    } else if (name == "--format") {
      const auto f = take_value();
      if (f == "table") {
        o.format = Format::kTable;
      } else if (f == "csv") {
        o.format = Format::kCsv;
      } else if (f == "json") {
        o.format = Format::kJson;
      } else {
        throw BadInput("--format: expected table, csv or json, got " + Quote(f));
      }
    } else if (name == "--plot") {
      o.plot = take_value();
      if (o.plot.empty()) throw BadInput("--plot needs a file name");
    } else {
      throw BadInput("unknown option " + Quote(arg) + " (see --help)");
    }
  }
  return o;
}

const char* Usage() {
  return kUsage;
}

}  // namespace kvtool
