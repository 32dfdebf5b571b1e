// The shared case table for the Windows hosts, read as a test of its own.
#pragma once

#include <string>
#include <vector>

#include "check.hpp"
#include "support/case_file.hpp"

namespace kvtest {

// The cases of the table at `path`; none, and the test "case table reads"
// failed, when the table cannot be read or holds no case.
inline std::vector<kestravol::testing::Case> ReadCaseTable(Checks& t, const char* path) {
  std::string error;
  std::vector<kestravol::testing::Case> cases =
      kestravol::testing::ReadCaseFile(path, error)
          .value_or(std::vector<kestravol::testing::Case>{});
  t.Test("case table reads", [&] {
    t.Expect(error.empty(), error);
    t.Expect(!cases.empty(), "the table holds cases");
  });
  if (!error.empty()) cases.clear();
  return cases;
}

}  // namespace kvtest
