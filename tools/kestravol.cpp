// kestravol: runs the library on a series read from a file or standard input
// and prints the smoothed and standardised series, the mean and the deviation.
#include "kestravol.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kestravol [--smooth none|once|converge|plain|-1..2] [--mean "
    "plain|linear|quadratic|0..2]\n"
    "                 [--tol X] [FILE]\n"
    "Reads one number per line (blank lines and # comments skipped) from FILE or\n"
    "standard input, runs the library and prints the results.\n";

std::string Shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool ParseMode(std::string_view text, const char* const names[], int first, int last, int& out) {
  for (int m = first; m <= last; ++m) {
    if (text == names[m - first]) {
      out = m;
      return true;
    }
  }
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  out = v;
  return true;
}

std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kSmoothNames[] = {"none", "once", "converge", "plain"};
  static const char* const kMeanNames[] = {"plain", "linear", "quadratic"};
  int smooth = 1;
  int mean = 0;
  double tol = 1e-3;
  const char* path = nullptr;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](const char* name) -> std::string_view {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kestravol: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--smooth") {
      const auto v = value("--smooth");
      if (!ParseMode(v, kSmoothNames, -1, 2, smooth)) {
        std::fprintf(stderr, "kestravol: unknown smoothing mode: \"%.*s\"\n",
                     static_cast<int>(v.size()), v.data());
        return 2;
      }
    } else if (arg == "--mean") {
      const auto v = value("--mean");
      if (!ParseMode(v, kMeanNames, 0, 2, mean)) {
        std::fprintf(stderr, "kestravol: unknown mean mode: \"%.*s\"\n", static_cast<int>(v.size()),
                     v.data());
        return 2;
      }
    } else if (arg == "--tol") {
      const auto v = value("--tol");
      const auto r = std::from_chars(v.data(), v.data() + v.size(), tol);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size()) {
        std::fprintf(stderr, "kestravol: not a number: \"%.*s\"\n", static_cast<int>(v.size()),
                     v.data());
        return 2;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg.size() > 1) {
      std::fprintf(stderr, "kestravol: unknown option: %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      path = argv[i];
    }
  }

  std::ifstream file;
  if (path != nullptr) {
    file.open(path);
    if (!file) {
      std::fprintf(stderr, "kestravol: cannot open %s\n", path);
      return 2;
    }
  }
  std::istream& in = path != nullptr ? static_cast<std::istream&>(file) : std::cin;

  std::vector<double> values;
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    std::string_view text = line;
    if (const auto hash = text.find('#'); hash != std::string_view::npos)
      text = text.substr(0, hash);
    text = Trim(text);
    if (text.empty()) continue;
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::invalid_argument || r.ptr != text.data() + text.size()) {
      std::fprintf(stderr, "kestravol: line %ld: not a number: \"%.*s\"\n", number,
                   static_cast<int>(text.size()), text.data());
      return 2;
    }
    values.push_back(v);
  }
  if (values.empty()) {
    std::fprintf(stderr, "kestravol: no values\n");
    return 2;
  }
  if (!(tol > 0.0)) {
    std::fprintf(stderr, "kestravol: the tolerance must be greater than zero\n");
    return 2;
  }

  const auto count = static_cast<std::int32_t>(values.size());
  ArrSmtNorm(tol, count, values.data(), smooth, mean);

  std::printf("%8s  %24s  %24s  %24s\n", "index", "input", "smoothed", "standardized");
  for (std::int32_t i = 0; i < count; ++i) {
    std::printf("%8d  %24s  %24s  %24s\n", i, Shortest(values[static_cast<std::size_t>(i)]).c_str(),
                Shortest(GetVSmooth(i)).c_str(), Shortest(GetVNormal(i)).c_str());
  }
  std::printf("mean       %s\ndeviation  %s\n", Shortest(GetMeanVal()).c_str(),
              Shortest(GetDStdDev()).c_str());
  return 0;
}
