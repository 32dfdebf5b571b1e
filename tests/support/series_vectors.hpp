// Series built from and read back into vectors, for the tests. A creation
// that fails here is a broken test machine, not a result: it stops the test.
#pragma once

#include <cstdlib>
#include <vector>

#include "common/series.hpp"

namespace kestravol::testing {

// n values of +0.0.
inline Series ZeroSeries(std::int32_t n) {
  Series s;
  if (!s.Create(n)) std::abort();
  return s;
}

inline Series MakeSeries(const std::vector<double>& values) {
  Series s = ZeroSeries(static_cast<std::int32_t>(values.size()));
  CopyBits(s.Data(), values.data(), s.Count());
  return s;
}

inline std::vector<double> ToVector(const Series& s) {
  return std::vector<double>(s.Data(), s.Data() + s.Count());
}

}  // namespace kestravol::testing
