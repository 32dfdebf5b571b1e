/*
 * Parses the case table line by line: a "case" line appends a record, the lines after it fill the
 * record at the back of the list, and "end" closes it. Doubles are written as bit patterns, so
 * reading them rounds nothing. The first malformed line discards all cases read so far and reports
 * its number.
 */
#include "support/case_file.hpp"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace kestravol::testing {

namespace {

bool ParseBits(const std::string& word, double& out) {
  std::uint64_t bits = 0;
  const auto r = std::from_chars(word.data(), word.data() + word.size(), bits, 16);
  // from_chars stops at the first non-hex character and accepts short words, so both the end and
  // the length are checked: 1.0 must be written 3ff0000000000000.
  if (r.ec != std::errc() || r.ptr != word.data() + word.size() || word.size() != 16) return false;
  out = std::bit_cast<double>(bits);
  return true;
}

bool ParseValues(std::istringstream& in, std::vector<double>& out) {
  std::string word;
  // Appends, so a repeated "smoothed" line extends the earlier one; a line with no values succeeds
  // and adds nothing.
  while (in >> word) {
    double v = 0.0;
    if (!ParseBits(word, v)) return false;
    out.push_back(v);
  }
  return true;
}

}  // namespace

std::optional<std::vector<Case>> ReadCaseFile(const std::string& path, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  std::vector<Case> cases;
  std::string line;
  int number = 0;
  bool open = false;
  while (std::getline(file, line)) {
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string key;
    if (!(in >> key)) continue;
    bool ok = true;
    if (key == "case") {
      cases.emplace_back();
      // A "case" before the previous one's "end" is malformed.
      ok = !open && static_cast<bool>(in >> cases.back().name);
      open = true;
    } else if (!open) {
      ok = false;
    } else if (key == "call") {
      Call c;
      std::string tol;
      // The order matters: ParseValues takes whatever the four leading words leave in the stream.
      ok = static_cast<bool>(in >> tol >> c.count >> c.smooth_mode >> c.mean_mode) &&
           ParseBits(tol, c.tol) && ParseValues(in, c.values);
      c.null_values = c.values.empty();  // no values listed: Values is a null pointer
      cases.back().calls.push_back(std::move(c));
    } else if (key == "smoothed") {
      ok = ParseValues(in, cases.back().smoothed);
    } else if (key == "normal") {
      ok = ParseValues(in, cases.back().normal);
    } else if (key == "mean" || key == "dev") {
      std::string word;
      ok = static_cast<bool>(in >> word) &&
           ParseBits(word, key == "mean" ? cases.back().mean : cases.back().dev);
    } else if (key == "end") {
      open = false;
    } else {
      ok = false;
    }
    if (!ok) {
      error = path + ":" + std::to_string(number) + ": malformed line";
      return std::nullopt;
    }
  }
  if (open) {
    error = path + ": last case has no end";
    return std::nullopt;
  }
  return cases;
}

std::vector<Case> ReadCaseFileOrAbort(const std::string& path) {
  std::string error;
  auto cases = ReadCaseFile(path, error);
  if (!cases) {
    std::cerr << error << "\n";
    std::abort();
  }
  return *std::move(cases);
}

}  // namespace kestravol::testing
