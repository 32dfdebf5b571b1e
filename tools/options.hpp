// The command line.
#pragma once

#include <string>

#include "input.hpp"
#include "run.hpp"

namespace kvtool {

enum class Format { kTable, kCsv, kJson };

struct Options {
  Settings settings;
  InputOptions reading;
  Format format = Format::kTable;
  std::string input;   // empty: standard input
  std::string plot;    // empty: no plot
  bool quiet = false;  // no notes on standard error
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. Throws a ToolError (bad input)
// naming the option and the text it did not understand.
Options ParseOptions(int argc, const char* const* argv);

// What --help prints.
const char* Usage();

}  // namespace kvtool
