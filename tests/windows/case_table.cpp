/*
 * Reads a text table of test cases line by line into Case records. The first word of a line
 * selects the item: "case" opens a record, "end" closes it, and the items between fill the newest
 * one. Doubles are written as hex bit patterns, so no decimal conversion can alter them. Reading
 * stops at the first malformed line.
 */
#include "case_table.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kvtest {

namespace {

// Takes exactly 16 hex digits of either case, most significant first. On a bad digit, out holds a
// partial value.
bool ParseBits(const std::string& word, std::uint64_t& out) {
  if (word.size() != 16) return false;
  out = 0;
  for (char c : word) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    out = (out << 4) | static_cast<std::uint64_t>(d);
  }
  return true;
}

bool ParseInt32(const std::string& word, std::int32_t& out) {
  if (word.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Appends to out, so a repeated item line extends the list; a line with no values is accepted.
bool ParseBitsList(std::istringstream& in, std::vector<std::uint64_t>& out) {
  std::string word;
  while (in >> word) {
    std::uint64_t b = 0;
    if (!ParseBits(word, b)) return false;
    out.push_back(b);
  }
  return true;
}

}  // namespace

std::vector<Case> ReadCases(const std::string& path, std::string& error) {
  std::vector<Case> cases;
  std::ifstream file(path);
  if (!file) {
    error = path + ": cannot open";
    return cases;
  }
  std::string line;
  int line_no = 0;
  bool open = false;
  // Returns the cases read so far, including an unfinished one, so callers must look at error.
  // Success leaves error untouched, so it should be empty on entry.
  auto fail = [&](const char* what) {
    error = path + ":" + std::to_string(line_no) + ": " + what;
    return cases;
  };
  while (std::getline(file, line)) {
    ++line_no;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string key;
    if (!(in >> key)) continue;
    if (key == "case") {
      if (open) return fail("case without end");
      Case c;
      if (!(in >> c.name)) return fail("case without a name");
      cases.push_back(std::move(c));
      open = true;
      continue;
    }
    if (!open) return fail("item outside a case");
    Case& c = cases.back();
    if (key == "call") {
      CaseCall call;
      std::string tol, count, smooth, mean;
      if (!(in >> tol >> count >> smooth >> mean) || !ParseBits(tol, call.tol) ||
          !ParseInt32(count, call.count) || !ParseInt32(smooth, call.smooth_mode) ||
          !ParseInt32(mean, call.mean_mode) || !ParseBitsList(in, call.values)) {
        return fail("malformed call");
      }
      // A call line without values stands for a null pointer; its count is independent and may
      // still be positive.
      call.null_values = call.values.empty();
      c.calls.push_back(std::move(call));
    } else if (key == "smoothed") {
      if (!ParseBitsList(in, c.smoothed)) return fail("malformed smoothed");
    } else if (key == "normal") {
      if (!ParseBitsList(in, c.normal)) return fail("malformed normal");
    } else if (key == "mean" || key == "dev") {
      std::string v;
      std::string rest;
      // The last read must fail: a second word on the line is an error.
      if (!(in >> v) || !ParseBits(v, key == "mean" ? c.mean : c.dev) || (in >> rest)) {
        return fail("malformed mean or dev");
      }
    } else if (key == "end") {
      if (c.calls.empty()) return fail("case without calls");
      open = false;
    } else {
      return fail("unknown item");
    }
  }
  if (open) return fail("last case without end");
  return cases;
}

}  // namespace kvtest
