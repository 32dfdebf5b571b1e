// Reader of the shared case table (tests/cases/cases.txt): call sequences and
// the store they leave, every value as the 16 hex digits of its binary64 bits.
#ifndef KESTRAVOL_TESTS_REFERENCE_CASE_TABLE_HPP
#define KESTRAVOL_TESTS_REFERENCE_CASE_TABLE_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace kestravol::reference {

struct TableCall {
  double tol = 0.0;
  std::int32_t count = 0;
  std::int32_t smooth_mode = 0, mean_mode = 0;
  std::vector<double> values;  // none listed: a null Values pointer
  const double* data() const { return values.empty() ? nullptr : values.data(); }
};

struct TableCase {
  std::string name;
  std::vector<TableCall> calls;
  std::vector<double> smoothed, normal;
  double mean = 0.0, dev = 0.0;
};

// Reads every case of the file; throws std::runtime_error naming the line
// when the file cannot be read or a line is malformed.
std::vector<TableCase> ReadCaseTable(const std::string& path);

}  // namespace kestravol::reference

#endif  // KESTRAVOL_TESTS_REFERENCE_CASE_TABLE_HPP
