// The shared case table: calls of ArrSmtNorm and the store they leave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

struct CaseCall {
  std::uint64_t tol = 0;  // binary64 bits
  std::int32_t count = 0;
  std::int32_t smooth_mode = 0;
  std::int32_t mean_mode = 0;
  bool null_values = false;           // no values listed: Values is a null pointer
  std::vector<std::uint64_t> values;  // binary64 bits
};

struct Case {
  std::string name;
  std::vector<CaseCall> calls;
  std::vector<std::uint64_t> smoothed;
  std::vector<std::uint64_t> normal;
  std::uint64_t mean = 0;
  std::uint64_t dev = 0;
};

// Reads the table; on a malformed line sets `error` (file and line) and
// returns what was read before it.
std::vector<Case> ReadCases(const std::string& path, std::string& error);

}  // namespace kvtest
