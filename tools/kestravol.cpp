// kestravol: runs the library on a series read from a file or standard input
// and prints the smoothed and standardized series, the mean and the
// deviation; optionally plots them. A real host: it calls the reentrant
// interface (kestravol_r.h) of the shared library, which writes the results
// into the tool's own arrays.
//
// Nothing is written until everything has been computed: the plot is
// prepared beside its place, the results go to standard output, and only
// when that succeeded is the plot put in place. A failure leaves no plot and
// no partial output behind (short of standard output failing midway). So
// does SIGINT (Ctrl-C) or SIGTERM, from the moment the input has been read:
// the run stops between two passes, the writes before their next block, and
// the tool exits with 128 + the signal's number.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "error.hpp"
#include "format.hpp"
#include "input.hpp"
#include "manpage.hpp"
#include "numbers.hpp"
#include "options.hpp"
#include "output.hpp"
#include "plot.hpp"
#include "run.hpp"
#include "stop.hpp"

#ifndef KESTRAVOL_VERSION
#define KESTRAVOL_VERSION "unknown"
#endif

namespace {

using kvtool::ToolError;

// Whether the tool was started with SIGPIPE ignored.
bool pipe_ignored = false;

template <typename Read>
auto ReadInput(const kvtool::Options& o, Read read) {
  if (o.input.empty()) return read(STDIN_FILENO, o.reading);
  const int fd = ::open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw kvtool::BadInput("cannot open " + kvtool::QuoteName(o.input) + ": " +
                           std::strerror(errno));
  }
  try {
    auto input = read(fd, o.reading);
    ::close(fd);
    return input;
  } catch (const ToolError& e) {
    ::close(fd);
    throw ToolError(kvtool::QuoteName(o.input) + ": " + e.what(), e.Status());
  }
}

// What the values are, for the plot: the column's name, or its position
// in a file of several columns.
std::string ColumnLabel(const kvtool::Input& input, bool several = false) {
  if (!input.column_name.empty()) return input.column_name;
  if (several || input.column_number > 1 || input.has_key) {
    return "column " + std::to_string(input.column_number);
  }
  return "";
}

// What the outputs show of an input's rows besides its results: its rows,
// holes, keys and the column's label. The input's holes and keys move.
kvtool::RowLayout LayoutOf(kvtool::Input& input, bool several) {
  kvtool::RowLayout layout;
  layout.rows = input.rows;
  layout.holes = std::move(input.holes);
  layout.has_key = input.has_key;
  layout.key_name = std::move(input.key_name);
  layout.keys = std::move(input.keys);
  layout.column = ColumnLabel(input, several);
  return layout;
}

void WriteResults(const kvtool::Results& r, const kvtool::OutputFormat& format, kvtool::Sink& out) {
  format.write(r, out);
  out.Flush();
}

void RefuseLongPlot(const kvtool::Options& o, std::size_t columns) {
  if (!o.plot.empty() && columns > kvtool::kMaxPlotColumns) {
    throw kvtool::BadInput("--plot: " + std::to_string(columns) +
                           " columns, and a plot shows at most " +
                           std::to_string(kvtool::kMaxPlotColumns) +
                           " (a panel pair each): choose fewer columns for the plot");
  }
}

// A run of several columns, each its own series over the same rows, read
// in one pass.
int RunSeveral(const kvtool::Options& o, kvtool::Sink& out) {
  RefuseLongPlot(o, o.reading.columns.size());
  const std::string source = o.input.empty() ? "standard input" : o.input;
  const std::string prefix = o.input.empty() ? "" : kvtool::QuoteName(o.input) + ": ";
  std::vector<kvtool::Input> inputs = ReadInput(o, kvtool::ReadColumns);
  RefuseLongPlot(o, inputs.size());
  for (const kvtool::Input& input : inputs) {
    const std::string label = ColumnLabel(input, true);
    if (input.values.empty()) {
      throw kvtool::BadInput(
          prefix + "no values in the input" + (label.empty() ? "" : " " + kvtool::Quote(label)) +
          (input.rows > 0
               ? ": " + kvtool::Count(input.rows, "row", "rows") + ", every value missing"
               : ""));
    }
    try {
      kvtool::CheckWindow(o.settings, input.values.size(), input.rows);
    } catch (const ToolError& e) {
      throw kvtool::BadInput(kvtool::Quote(label) + ": " + e.what());
    }
  }
  // The notes of the columns, each said once.
  std::vector<std::string> said;
  for (const kvtool::Input& input : inputs) {
    for (const std::string& note : input.notes) {
      if (std::find(said.begin(), said.end(), note) != said.end()) continue;
      said.push_back(note);
      if (!o.quiet) std::fprintf(stderr, "kestravol: %s%s\n", prefix.c_str(), note.c_str());
    }
  }
  kvtool::CatchStopSignals();
  std::vector<std::vector<double>> values;
  std::vector<kvtool::RowLayout> layouts;
  for (kvtool::Input& input : inputs) {
    const std::string warning = kvtool::NonFiniteWarning(input, o.settings);
    if (!warning.empty()) {
      std::fprintf(stderr, "kestravol: column %s: %s\n",
                   kvtool::Quote(ColumnLabel(input, true)).c_str(), warning.c_str());
    }
    layouts.push_back(LayoutOf(input, true));
    values.push_back(std::move(input.values));
  }
  inputs.clear();
  std::vector<kvtool::Results> results = kvtool::RunColumns(std::move(values), o.settings);
  for (std::size_t c = 0; c < results.size(); ++c) results[c].SetLayout(std::move(layouts[c]));
  std::unique_ptr<kvtool::OutputFile> plot;
  if (!o.plot.empty()) {
    plot = std::make_unique<kvtool::OutputFile>(o.plot, kvtool::RenderColumnsSvg(results, source));
  }
  o.format->write_columns(results, out);
  out.Flush();
  if (plot) plot->Commit();
  return 0;
}

int Run(int argc, const char* const* argv) {
  // A reader that closes the pipe early makes a write fail with EPIPE
  // (ReaderGone) rather than killing the tool where it stands, so that it
  // first removes the plot's temporary file; main() then ends it by SIGPIPE,
  // unless the tool was started with SIGPIPE ignored.
  pipe_ignored = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  const kvtool::Options o = kvtool::ParseOptions(argc, argv);
  kvtool::Sink out(STDOUT_FILENO, "the standard output");
  if (o.man_page) {
    out.Put(kvtool::ManPage(kvtool::Usage(), KESTRAVOL_VERSION));
    out.Flush();
    return 0;
  }
  if (o.help || o.version) {
    out.Put(o.help ? kvtool::Usage() : "kestravol " KESTRAVOL_VERSION "\n");
    out.Flush();
    return 0;
  }
  kvtool::CheckTolerance(o.settings);

  const std::string source = o.input.empty() ? "standard input" : o.input;
  const std::string prefix = o.input.empty() ? "" : kvtool::QuoteName(o.input) + ": ";
  if (o.reading.all_columns || o.reading.columns.size() > 1) return RunSeveral(o, out);
  kvtool::Input input = ReadInput(o, kvtool::ReadSeries);
  if (input.values.empty()) {
    throw kvtool::BadInput(
        prefix + "no values in the input" +
        (input.rows > 0 ? ": " + kvtool::Count(input.rows, "row", "rows") + ", every value missing"
                        : ""));
  }
  kvtool::CheckWindow(o.settings, input.values.size(), input.rows);
  for (const std::string& note : input.notes) {
    if (!o.quiet) std::fprintf(stderr, "kestravol: %s%s\n", prefix.c_str(), note.c_str());
  }
  // From here on a stop signal ends the tool with nothing put in place;
  // while the input is read it simply ends it (nothing is written then).
  kvtool::CatchStopSignals();
  const std::string warning = kvtool::NonFiniteWarning(input, o.settings);
  if (!warning.empty()) std::fprintf(stderr, "kestravol: %s\n", warning.c_str());

  kvtool::RowLayout layout = LayoutOf(input, false);
  kvtool::Results r = kvtool::RunLibrary(std::move(input.values), o.settings);
  r.SetLayout(std::move(layout));
  std::unique_ptr<kvtool::OutputFile> plot;
  if (!o.plot.empty()) {
    plot = std::make_unique<kvtool::OutputFile>(o.plot, kvtool::RenderSvg(r, source));
  }
  WriteResults(r, *o.format, out);
  if (plot) plot->Commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc - 1, argv + 1);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "kestravol: %s\n", e.what());
    return e.Status();
  } catch (const kvtool::ReaderGone&) {
    // Quietly, as programs killed by SIGPIPE end (status 141 in a shell):
    // the reader wanted no more. Started with SIGPIPE ignored, the tool
    // keeps it so, and the closed pipe is a write that failed, as it is for
    // the standard utilities.
    if (pipe_ignored) {
      std::fprintf(stderr, "kestravol: cannot write the standard output: %s\n",
                   std::strerror(EPIPE));
      return kvtool::kStatusCannotWrite;
    }
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    std::raise(SIGPIPE);
    return 128 + SIGPIPE;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kestravol: out of memory\n");
    return kvtool::kStatusCannotWrite;
  }
}
