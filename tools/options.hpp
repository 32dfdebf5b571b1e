// The command line.
#pragma once

#include <string>

#include "format.hpp"
#include "input.hpp"
#include "run.hpp"

namespace kvtool {

struct Options {
  Settings settings;
  InputOptions reading;
  const OutputFormat* format = &Formats()[0];
  std::string input;   // empty: standard input
  std::string plot;    // empty: no plot
  bool quiet = false;  // no notes on standard error
  bool help = false;
  bool version = false;
  bool man_page = false;  // the help as a manual page (made at build time)
};

// Reads the arguments after the program name. Throws a ToolError (bad input)
// naming the option and the text it did not understand.
Options ParseOptions(int argc, const char* const* argv);

// What --help prints.
const char* Usage();

}  // namespace kvtool
