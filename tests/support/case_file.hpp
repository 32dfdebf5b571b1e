// The shared case table: call sequences and the store they leave.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestravol::testing {

struct Call {
  double tol = 0.0;
  std::int32_t count = 0;
  std::int32_t smooth_mode = 0;
  std::int32_t mean_mode = 0;
  bool null_values = false;  // no values listed: the call passes a null Values
  std::vector<double> values;
};

struct Case {
  std::string name;
  std::vector<Call> calls;
  std::vector<double> smoothed, normal;
  double mean = 0.0, dev = 0.0;
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Reads the whole file; returns nothing and sets `error` when it is malformed.
std::optional<std::vector<Case>> ReadCaseFile(const std::string& path, std::string& error);

// Reads the whole file; a file that cannot be read or is malformed ends the
// test program with the reason.
std::vector<Case> ReadCaseFileOrAbort(const std::string& path);

}  // namespace kestravol::testing
