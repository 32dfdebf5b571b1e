/*
 * Turns a line-based text table into TableCase records. ReadCaseTable takes one line at a time,
 * and its first word decides which parser reads the rest. Items fill the case opened by the last
 * "case" line until "end" closes it. Malformed items go to Fail, which throws with path and line
 * number, so no partial table is returned.
 */
#include "case_table.hpp"

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestravol::reference {
namespace {

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
  throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
}

double ParseBits(const std::string& word, const std::string& path, int line) {
  // Sixteen hex digits fill 64 bits exactly, so the conversion below cannot overflow.
  if (word.size() != 16) Fail(path, line, "expected 16 hex digits, got '" + word + "'");
  std::size_t used = 0;
  const std::uint64_t bits = std::stoull(word, &used, 16);
  // stoull stops quietly at the first non-hex character: "3ff000000000000g" gives used == 15.
  if (used != 16) Fail(path, line, "bad hex value '" + word + "'");
  // Copying the bits keeps the sign of zero and NaN payloads; 3ff0000000000000 becomes 1.0.
  return std::bit_cast<double>(bits);
}

std::int32_t ParseInt(std::istringstream& in, const std::string& path, int line) {
  long long v = 0;
  // Reading into a wider type lets 2147483648 be rejected here instead of wrapping in the cast.
  if (!(in >> v) || v < INT32_MIN || v > INT32_MAX) Fail(path, line, "bad integer");
  return static_cast<std::int32_t>(v);
}

std::vector<double> ParseRest(std::istringstream& in, const std::string& path, int line) {
  std::vector<double> out;
  std::string word;
  while (in >> word) out.push_back(ParseBits(word, path, line));
  return out;
}

}  // namespace

std::vector<TableCase> ReadCaseTable(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<TableCase> cases;
  // Points into cases, and stays valid because the vector grows only while this is null.
  TableCase* open = nullptr;
  std::string text;
  int line = 0;
  while (std::getline(file, text)) {
    ++line;
    if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    std::istringstream in(text);
    std::string key;
    if (!(in >> key)) continue;
    if (key == "case") {
      if (open != nullptr) Fail(path, line, "case without end");
      open = &cases.emplace_back();
      if (!(in >> open->name)) Fail(path, line, "case without a name");
      continue;
    }
    if (open == nullptr) Fail(path, line, "'" + key + "' outside a case");
    if (key == "call") {
      TableCall& call = open->calls.emplace_back();
      std::string tol;
      if (!(in >> tol)) Fail(path, line, "call without a tolerance");
      call.tol = ParseBits(tol, path, line);
      call.count = ParseInt(in, path, line);
      call.smooth_mode = ParseInt(in, path, line);
      call.mean_mode = ParseInt(in, path, line);
      // The count is not compared with the number of values listed, so the two may differ.
      call.values = ParseRest(in, path, line);
    } else if (key == "smoothed") {
      open->smoothed = ParseRest(in, path, line);
    } else if (key == "normal") {
      open->normal = ParseRest(in, path, line);
    } else if (key == "mean" || key == "dev") {
      const std::vector<double> v = ParseRest(in, path, line);
      if (v.size() != 1) Fail(path, line, key + " needs one value");
      (key == "mean" ? open->mean : open->dev) = v[0];
    } else if (key == "end") {
      open = nullptr;
    } else {
      Fail(path, line, "unknown item '" + key + "'");
    }
  }
  if (open != nullptr) Fail(path, line, "last case without end");
  return cases;
}

}  // namespace kestravol::reference
