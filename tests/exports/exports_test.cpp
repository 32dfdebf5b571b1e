// The five exports of the real shared library: load and unload, the store's
// lifecycle, and the floating-point state a host may leave behind.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <memory>
#include <vector>

#include "exports/loaded_library.hpp"
#include "support/bits.hpp"
#include "support/host_fp_state.hpp"

namespace kestravol::testing {
namespace {

void ExpectEmptyStore(const LoadedLibrary& lib) {
  EXPECT_EQ(Bits(lib.GetMeanVal()), 0u);
  EXPECT_EQ(Bits(lib.GetDStdDev()), 0u);
  for (std::int32_t i : {0, 1, -1, 7, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(Bits(lib.GetVSmooth(i)), 0u) << i;
    EXPECT_EQ(Bits(lib.GetVNormal(i)), 0u) << i;
  }
}

const std::vector<double> kInput = {2.0, 8.0, 4.0, 10.0, 6.0};

void RunExample(const LoadedLibrary& lib) {
  lib.ArrSmtNorm(1e-3, 5, kInput.data(), 0, 0);
}

TEST(LoadedLibrary, LoadingLeavesTheStoreEmpty) {
  LoadedLibrary lib(KESTRAVOL_LIBRARY_PATH);
  ExpectEmptyStore(lib);
}

TEST(LoadedLibrary, ReloadStartsAgainFromAnEmptyStore) {
  {
    LoadedLibrary lib(KESTRAVOL_LIBRARY_PATH);
    RunExample(lib);
    ASSERT_EQ(lib.GetVSmooth(4), 10.0);
  }
  LoadedLibrary again(KESTRAVOL_LIBRARY_PATH);
  ExpectEmptyStore(again);
}

TEST(LoadedLibrary, LoadingTwiceSharesOneStore) {
  LoadedLibrary first(KESTRAVOL_LIBRARY_PATH);
  LoadedLibrary second(KESTRAVOL_LIBRARY_PATH);
  RunExample(first);
  EXPECT_TRUE(SameBits(second.GetVSmooth(1), 4.000000000000001));
  EXPECT_TRUE(SameBits(second.GetMeanVal(), first.GetMeanVal()));
}

struct Results {
  std::vector<double> smoothed, normal;
  double mean, dev;
};

// Subnormals, a value whose sum with 1 rounds differently in binary64 alone,
// and infinities, NaNs and zeros whose operations are invalid or divide by
// zero.
const std::vector<std::vector<double>> kHostileInputs = {
    {1.0, 0x1p-53 + 0x1p-78, 3e-310, 2.0, 8.0},
    {1e308, -1e308, kInf, kQuietNaN, 0.0, 3e-310, -0.0, 1e308},
    {0.0, 0.0, 0.0, 0.0},
    {kMinSubnormal, -kMinSubnormal, kMinSubnormal, 4e-320}};

Results RunAndRead(const LoadedLibrary& lib, std::int32_t smooth,
                   const std::vector<double>& input = kHostileInputs[0]) {
  const auto n = static_cast<std::int32_t>(input.size());
  lib.ArrSmtNorm(1e-3, n, input.data(), smooth, 1);
  Results r{{}, {}, lib.GetMeanVal(), lib.GetDStdDev()};
  for (std::int32_t i = 0; i < n; ++i) {
    r.smoothed.push_back(lib.GetVSmooth(i));
    r.normal.push_back(lib.GetVNormal(i));
  }
  return r;
}

::testing::AssertionResult SameResults(const Results& got, const Results& want) {
  for (auto check : {SameBits(got.smoothed, want.smoothed), SameBits(got.normal, want.normal),
                     SameBits(got.mean, want.mean), SameBits(got.dev, want.dev)}) {
    if (!check) return check;
  }
  return ::testing::AssertionSuccess();
}

std::vector<Results> RunAllModes(const LoadedLibrary& lib) {
  std::vector<Results> all;
  for (const auto& input : kHostileInputs) {
    for (std::int32_t smooth : {-1, 0, 1, 2}) all.push_back(RunAndRead(lib, smooth, input));
  }
  return all;
}

// Flush-to-zero (and on x86 denormals-are-zero) on or off, where the
// platform has it; false where it has not.
bool SetFlushToZero(bool on) {
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
  std::uint32_t mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr = on ? (mxcsr | 0x8040u) : (mxcsr & ~0x8040u);
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  return true;
#elif defined(__aarch64__)
  std::uint64_t fpcr = __builtin_aarch64_get_fpcr64();
  fpcr = on ? (fpcr | (std::uint64_t{1} << 24)) : (fpcr & ~(std::uint64_t{1} << 24));
  __builtin_aarch64_set_fpcr64(fpcr);
  return true;
#else
  return !on;
#endif
}

// Whatever rounding direction, trapping or flushing of subnormals the host
// has set, on any platform, a run computes the same bits (including runs
// whose operations are invalid or divide by zero, which would trap), and
// the host finds its rounding direction as it left it.
TEST(LoadedLibrary, HostRoundingTrapsAndFlushChangeNoBit) {
  LoadedLibrary lib(KESTRAVOL_LIBRARY_PATH);
  const std::vector<Results> reference = RunAllModes(lib);
  const int roundings[] = {
    FE_TONEAREST,
#if defined(FE_UPWARD)
    FE_UPWARD,
#endif
#if defined(FE_DOWNWARD)
    FE_DOWNWARD,
#endif
#if defined(FE_TOWARDZERO)
    FE_TOWARDZERO
#endif
  };
  int states = 0;
  for (int rounding : roundings) {
    for (bool traps : {false, true}) {
      for (bool flush : {false, true}) {
        std::fenv_t saved;
        ASSERT_EQ(std::fegetenv(&saved), 0);
        ASSERT_EQ(std::fesetround(rounding), 0);
        bool applied = SetFlushToZero(flush);
#if defined(__GLIBC__)
        // Trapping where the machine (or its emulator) supports it.
        if (traps)
          applied = applied && feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != -1;
#else
        applied = applied && !traps;
#endif
        std::vector<Results> got;
        int after = -1;
        if (applied) {
          got = RunAllModes(lib);
          after = std::fegetround();
        }
        std::fesetenv(&saved);
        if (!applied) continue;
        ++states;
        EXPECT_EQ(after, rounding);
        for (std::size_t m = 0; m < got.size(); ++m) {
          EXPECT_TRUE(SameResults(got[m], reference[m]))
              << "rounding " << rounding << " traps " << traps << " flush " << flush << " run "
              << m;
        }
      }
    }
  }
  EXPECT_GE(states, 4);  // at least every rounding direction
}

#if defined(__x86_64__) || defined(__i386__)

// Whatever precision, rounding, exception masks or flush-to-zero the host
// has set, a run computes the same bits and hands the host its state back.
TEST(LoadedLibrary, HostFloatingPointStateChangesNoBitAndIsRestored) {
  LoadedLibrary lib(KESTRAVOL_LIBRARY_PATH);
  const HostFpState original = ReadHostFpState();
  std::vector<Results> reference;
  for (std::int32_t smooth : {-1, 0, 1, 2}) reference.push_back(RunAndRead(lib, smooth));

  const std::uint16_t precisions[] = {0x0000, 0x0200, 0x0300};  // 24, 53, 64 bits
  const std::uint16_t x87_roundings[] = {0x0000, 0x0400, 0x0800, 0x0C00};
  const std::uint32_t mxcsrs[] = {0x1F80, 0x9FC0 /* FTZ and DAZ */, 0x7F80 /* round down */};
  for (std::uint16_t precision : precisions) {
    for (std::uint16_t rounding : x87_roundings) {
      for (std::uint32_t mxcsr : mxcsrs) {
        // Every x87 exception except precision and denormal unmasked.
        const HostFpState host{static_cast<std::uint16_t>(0x0070 | 0x0022 | precision | rounding),
                               mxcsr};
        WriteHostFpState(host);
        std::vector<Results> got;
        for (std::int32_t smooth : {-1, 0, 1, 2}) got.push_back(RunAndRead(lib, smooth));
        const HostFpState after = ReadHostFpState();
        WriteHostFpState(original);
        EXPECT_EQ(after.x87_control, host.x87_control);
        EXPECT_EQ(after.mxcsr, host.mxcsr);
        for (std::size_t m = 0; m < got.size(); ++m) {
          SCOPED_TRACE(::testing::Message() << "control " << std::hex << host.x87_control
                                            << " mxcsr " << mxcsr << " mode " << m);
          EXPECT_TRUE(SameBits(got[m].smoothed, reference[m].smoothed));
          EXPECT_TRUE(SameBits(got[m].normal, reference[m].normal));
          EXPECT_TRUE(SameBits(got[m].mean, reference[m].mean));
          EXPECT_TRUE(SameBits(got[m].dev, reference[m].dev));
        }
      }
    }
  }
}

#endif

}  // namespace
}  // namespace kestravol::testing
