// kestravol: runs the library on a series read from a file or standard input
// and prints the smoothed and standardised series, the mean and the
// deviation; optionally plots them. A real host: it calls only the five
// exported functions of the shared library.
//
// Nothing is written until everything has been computed, so a failure leaves
// no partial output behind.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "error.hpp"
#include "format.hpp"
#include "input.hpp"
#include "options.hpp"
#include "output.hpp"
#include "plot.hpp"
#include "run.hpp"

namespace {

using kvtool::ToolError;

std::vector<double> ReadInput(const kvtool::Options& o) {
  if (o.input.empty()) return kvtool::ReadSeries(std::cin, o.column);
  std::ifstream file(o.input, std::ios::binary);
  if (!file) throw kvtool::BadInput("cannot open " + o.input);
  try {
    return kvtool::ReadSeries(file, o.column);
  } catch (const ToolError& e) {
    throw ToolError(o.input + ": " + e.what(), e.Status());
  }
}

std::string FormatResults(const kvtool::Results& r, kvtool::Format format) {
  switch (format) {
    case kvtool::Format::kCsv:
      return kvtool::FormatCsv(r);
    case kvtool::Format::kJson:
      return kvtool::FormatJson(r);
    case kvtool::Format::kTable:
      break;
  }
  return kvtool::FormatTable(r);
}

int Run(int argc, const char* const* argv) {
  const kvtool::Options o = kvtool::ParseOptions(argc, argv);
  if (o.help) {
    kvtool::WriteStdout(kvtool::Usage());
    return 0;
  }
  kvtool::CheckTolerance(o.settings.tol);

  const kvtool::Results r = kvtool::RunLibrary(ReadInput(o), o.settings);
  const std::string text = FormatResults(r, o.format);
  if (!o.plot.empty()) {
    kvtool::WriteFileAtomically(o.plot,
                                kvtool::RenderSvg(r, o.input.empty() ? "standard input" : o.input));
  }
  kvtool::WriteStdout(text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc - 1, argv + 1);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "kestravol: %s\n", e.what());
    return e.Status();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kestravol: out of memory\n");
    return kvtool::kStatusCannotWrite;
  }
}
