// Loading and unloading the shared library over and over, as a host that
// uses it as a plug-in does: 10,000 cycles of each kind (nothing between,
// a run between, a run whose storage cannot be had) leave the process's
// address space and resident set less than 1 MiB larger.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "exports/loaded_library.hpp"
#include "support/process_memory.hpp"

namespace kestravol::testing {
namespace {

enum class Between { kNothing, kRun, kExhaustedRun };

constexpr int kCycles = 10000;
constexpr std::int64_t kAllowedKib = 1024;

// One cycle; false when the run did not leave what it should.
bool Cycle(Between between) {
  LoadedLibrary lib(KESTRAVOL_LIBRARY_PATH);
  const std::vector<double> values{2.0, 8.0, 4.0, 10.0, 6.0};
  switch (between) {
    case Between::kNothing:
      return true;
    case Between::kRun:
      lib.ArrSmtNorm(1e-3, 5, values.data(), 1, 1);
      return lib.GetVSmooth(0) == 2.0 && lib.GetMeanVal() != 0.0;
    case Between::kExhaustedRun:
      // Stops at VSmooth's creation: the store is empty, the mean +0.0.
      lib.ArrSmtNorm(1e-3, std::int32_t{1} << 29, values.data(), 1, 0);
      return lib.GetVSmooth(0) == 0.0 && lib.GetMeanVal() == 0.0;
  }
  return false;
}

class Reload : public ::testing::TestWithParam<Between> {};

TEST_P(Reload, TenThousandCyclesLeaveLessThanOneMiB) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in quarantine";
  // The first cycles load what stays loaded (the C++ runtime the library
  // links, which the dynamic loader never unloads).
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Cycle(GetParam()));
  const ProcessMemory before = ReadProcessMemory();
  ASSERT_GE(before.vm_size_kib, 0) << "/proc/self/status unreadable";
  int failed = 0;
  for (int i = 0; i < kCycles; ++i) failed += Cycle(GetParam()) ? 0 : 1;
  const ProcessMemory after = ReadProcessMemory();
  EXPECT_EQ(failed, 0) << "cycles whose run left another store";
  const std::int64_t size_growth = after.vm_size_kib - before.vm_size_kib;
  const std::int64_t rss_growth = after.vm_rss_kib - before.vm_rss_kib;
  std::cout << kCycles << " cycles: VmSize " << before.vm_size_kib << " -> " << after.vm_size_kib
            << " KiB (" << size_growth << "), VmRSS " << before.vm_rss_kib << " -> "
            << after.vm_rss_kib << " KiB (" << rss_growth << ")\n";
  EXPECT_LT(size_growth, kAllowedKib);
  EXPECT_LT(rss_growth, kAllowedKib);
}

INSTANTIATE_TEST_SUITE_P(Cycles, Reload,
                         ::testing::Values(Between::kNothing, Between::kRun,
                                           Between::kExhaustedRun),
                         [](const ::testing::TestParamInfo<Between>& p) {
                           switch (p.param) {
                             case Between::kNothing:
                               return "LoadUnload";
                             case Between::kRun:
                               return "LoadRunUnload";
                             case Between::kExhaustedRun:
                               return "LoadExhaustedRunUnload";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace kestravol::testing
