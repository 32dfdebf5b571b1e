// Every case of the shared case table, through the real shared library.
#include <gtest/gtest.h>

#include <cstdlib>

#include "exports/loaded_library.hpp"
#include "support/bits.hpp"
#include "support/case_file.hpp"

namespace kestravol::testing {
namespace {

// The shared case table, or the table KESTRAVOL_CASES_FILE names (the random
// tables of tests/cases/random_cases.py).
std::vector<Case> LoadCases() {
  const char* other = std::getenv("KESTRAVOL_CASES_FILE");
  // An empty variable counts as unset. The table is read while the tests are being registered,
  // before a test body could report a failure.
  return ReadCaseFileOrAbort(other != nullptr && *other != '\0' ? other : KESTRAVOL_CASES_FILE);
}

class CaseTable : public ::testing::TestWithParam<Case> {
 protected:
  // One load serves the whole suite, so the store carries over from one case to the next.
  static void SetUpTestSuite() { lib_ = new LoadedLibrary(KESTRAVOL_LIBRARY_PATH); }
  static void TearDownTestSuite() {
    delete lib_;
    lib_ = nullptr;
  }
  static LoadedLibrary* lib_;
};

LoadedLibrary* CaseTable::lib_ = nullptr;

TEST_P(CaseTable, StoreAfterTheCalls) {
  const Case& c = GetParam();
  for (const Call& call : c.calls) {
    // The call gets a copy, so a write through the host's pointer shows up against the untouched
    // values.
    std::vector<double> host = call.values;
    lib_->ArrSmtNorm(call.tol, call.count, call.null_values ? nullptr : host.data(),
                     call.smooth_mode, call.mean_mode);
    EXPECT_TRUE(SameBits(host, call.values)) << "host array written";
  }
  // The length comes from the expected results, not from a call's count: with 5 expected values,
  // indexes 0 to 4 are compared, and 5 and -1 must read as zero.
  const auto n = static_cast<std::int32_t>(c.smoothed.size());
  std::vector<double> smoothed, normal;
  for (std::int32_t i = 0; i < n; ++i) {
    smoothed.push_back(lib_->GetVSmooth(i));
    normal.push_back(lib_->GetVNormal(i));
  }
  EXPECT_TRUE(SameBits(smoothed, c.smoothed)) << "smoothed";
  EXPECT_TRUE(SameBits(normal, c.normal)) << "standardised";
  EXPECT_TRUE(SameBits(lib_->GetMeanVal(), c.mean)) << "mean";
  EXPECT_TRUE(SameBits(lib_->GetDStdDev(), c.dev)) << "deviation";
  // Comparing bits also rejects -0.0, which == would accept.
  EXPECT_EQ(Bits(lib_->GetVSmooth(n)), 0u);
  EXPECT_EQ(Bits(lib_->GetVNormal(n)), 0u);
  EXPECT_EQ(Bits(lib_->GetVSmooth(-1)), 0u);
}

// GoogleTest needs case names that are unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Shared, CaseTable,
                         ::testing::ValuesIn(LoadCases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestravol::testing
