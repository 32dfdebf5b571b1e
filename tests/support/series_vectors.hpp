// Series built from and read back into vectors, for the tests.
#pragma once

#include <vector>

#include "common/series.hpp"

namespace kestravol::testing {

inline Series MakeSeries(const std::vector<double>& values) {
  Series s(static_cast<std::int32_t>(values.size()));
  CopyBits(s.Data(), values.data(), s.Count());
  return s;
}

inline std::vector<double> ToVector(const Series& s) {
  return std::vector<double>(s.Data(), s.Data() + s.Count());
}

}  // namespace kestravol::testing
