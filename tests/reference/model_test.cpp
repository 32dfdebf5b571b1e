// The reference model against the worked examples of the library's design:
// the model is trusted only once it reproduces every one of them bit for bit.
#include "model.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/worked_examples.hpp"

namespace kestravol::reference {
namespace {

using Values = std::vector<double>;
namespace examples = kestravol::testing::examples;
using examples::kDefault;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
const double kOtherNaN = std::bit_cast<double>(std::uint64_t{0xFFF8000000000456});

// A value as its bits and its shortest decimal, so that equal strings mean
// equal bits and a failure shows both.
std::string Show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%016llx (%.17g)",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)), x);
  return buf;
}
std::vector<std::string> Show(const Values& v) {
  std::vector<std::string> out;
  for (double x : v) out.push_back(Show(x));
  return out;
}
double FromBits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}

// Standardisation ----------------------------------------------------------

class StandardizeExamples : public ::testing::TestWithParam<examples::StandardizeCase> {};

TEST_P(StandardizeExamples, MeanDeviationAndSeries) {
  const auto& c = GetParam();
  Values dest(c.source.size(), 0.0);
  double mean = -1.0, dev = -1.0;
  Standardize(static_cast<std::int32_t>(c.source.size()), c.source, dest, mean, dev, c.mean_mode);
  EXPECT_EQ(Show(mean), Show(c.mean));
  if (c.dev) {
    EXPECT_EQ(Show(dev), Show(*c.dev));
  }
  if (c.dest) {
    EXPECT_EQ(Show(dest), Show(*c.dest));
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, StandardizeExamples,
                         ::testing::ValuesIn(examples::kStandardizeCases), examples::CaseName{});

TEST(Means, FiftyThousandOnesAreExactlyOne) {
  const Values ones(50000, 1.0);
  EXPECT_EQ(Show(MeanPlain(ones, 50000)), Show(1.0));
  EXPECT_EQ(Show(MeanLinear(ones, 50000)), Show(1.0));
  EXPECT_EQ(Show(MeanQuadratic(ones, 50000)), Show(1.0));
}

TEST(Means, CountBoundsTheLoop) {
  // Only the first `count` elements are read.
  const Values v{2.0, 4.0, 1e300};
  EXPECT_EQ(Show(MeanPlain(v, 2)), Show(3.0));
  EXPECT_EQ(Show(MeanLinear(v, 2)), Show(8.0 / 3.0));
}

TEST(Standardize, GuardsWriteNothing) {
  const Values source{1.0, 2.0};
  for (auto [count, mode] : {std::pair{0, 0}, {-5, 1}, {2, -1}, {2, 3}}) {
    Values dest{7.0, 7.0};
    double mean = 7.0, dev = 7.0;
    Standardize(count, source, dest, mean, dev, mode);
    EXPECT_EQ(Show(dest), Show(Values{7.0, 7.0})) << count << " " << mode;
    EXPECT_EQ(mean, 7.0);
    EXPECT_EQ(dev, 7.0);
  }
}

// Three-point pass ---------------------------------------------------------

class PassExamples : public ::testing::TestWithParam<examples::PassCase> {};

TEST_P(PassExamples, SmoothPassAndSmooth3) {
  const auto& c = GetParam();
  Values series = c.in;
  SmoothPass(series);
  EXPECT_EQ(Show(series), Show(c.out));
  if (c.in.size() >= 3) {
    Values dest(c.in.size(), 0.0);
    Smooth3(c.in, dest);
    EXPECT_EQ(Show(dest), Show(c.out));
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, PassExamples, ::testing::ValuesIn(examples::kPassCases),
                         examples::CaseName{});

TEST(Smooth3, DestinationOfAnotherLengthIsUntouched) {
  const Values source{1.0, 4.0, 1.0, 2.0};
  for (std::size_t len : {3u, 5u}) {
    Values dest(len, 9.0);
    Smooth3(source, dest);
    EXPECT_EQ(Show(dest), Show(Values(len, 9.0)));
  }
}

// Range restoration --------------------------------------------------------

class RangeExamples : public ::testing::TestWithParam<examples::RangeCase> {};

TEST_P(RangeExamples, MapsOntoLowHigh) {
  const auto& c = GetParam();
  Values series = c.in;
  RangeMap map;
  RestoreRange(series, c.low, c.high, &map);
  EXPECT_EQ(Show(series), Show(c.out));
  EXPECT_EQ(map.applied, c.slope.has_value());
  if (c.slope) {
    EXPECT_EQ(Show(map.slope), Show(*c.slope));
    EXPECT_EQ(Show(map.intercept), Show(*c.intercept));
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, RangeExamples, ::testing::ValuesIn(examples::kRangeCases),
                         examples::CaseName{});

// Smoothing modes ----------------------------------------------------------

class ModeExamples : public ::testing::TestWithParam<examples::ModeCase> {};

TEST_P(ModeExamples, SmoothSeries) {
  const auto& c = GetParam();
  Values series = c.in;
  SmoothTrace trace;
  SmoothSeries(c.mode, series, c.tol, &trace);
  EXPECT_EQ(Show(series), Show(c.out));
  if (c.passes >= 0) {
    EXPECT_EQ(trace.passes, c.passes);
  }
  if (!c.changes.empty()) {
    EXPECT_EQ(Show(trace.changes), Show(c.changes));
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ModeExamples, ::testing::ValuesIn(examples::kModeCases),
                         examples::CaseName{});

// Evaluation model ---------------------------------------------------------

// The x87 unit's NaN rules, seen through the operations.
TEST(NaNRules, LargerSignificandWinsThenPositiveSign) {
  struct NaNCase {
    std::uint64_t a, b, result;
  };
  const NaNCase cases[] = {
      {0x7FF8000000000123, 0x7FF8000000000456, 0x7FF8000000000456},
      {0x7FF8000000000456, 0x7FF8000000000123, 0x7FF8000000000456},
      {0xFFF8000000000123, 0x7FF8000000000456, 0x7FF8000000000456},
      {0x7FF8000000000123, 0xFFF8000000000456, 0xFFF8000000000456},
      {0x7FF8000000000123, 0xFFF8000000000123, 0x7FF8000000000123},
      {0xFFF8000000000123, 0x7FF8000000000123, 0x7FF8000000000123},
      {0xFFF8000000000123, 0xFFF8000000000123, 0xFFF8000000000123},
      // A signalling NaN is quieted first.
      {0x7FF0000000000456, 0x7FF8000000000123, 0x7FF8000000000456},
  };
  for (const NaNCase& c : cases) {
    // Both orders of the interior sum, and the end formula's product sum.
    for (const Values& in :
         {Values{FromBits(c.a), FromBits(c.b), 1.0}, Values{FromBits(c.b), FromBits(c.a), 1.0}}) {
      Values dest(3, 0.0);
      Smooth3(in, dest);
      EXPECT_EQ(Show(dest), Show(Values(3, FromBits(c.result)))) << Show(in)[0];
    }
  }
}

TEST(NaNRules, InvalidOperationsGiveTheDefaultNaN) {
  // inf - inf at the first element and in the interior sum; the last
  // element's -inf - inf is no invalid operation.
  Values v{kInf, -kInf, 0.0};
  SmoothPass(v);
  EXPECT_EQ(Show(v), Show(Values{kDefault, kDefault, -kInf}));
  // A NaN operand passes through; against the default NaN, whose
  // significand is the smallest a quiet NaN has, a payload NaN wins.
  Values w{kInf, -kInf, kOtherNaN};
  SmoothPass(w);
  EXPECT_EQ(Show(w), Show(Values(3, kOtherNaN)));
  // 0 * inf in the range map.
  Values x{0.0, 1.0};
  RestoreRange(x, -kInf, kInf);
  EXPECT_EQ(Show(x), Show(Values{kDefault, kDefault}));
}

TEST(Call, RunSequenceExamples) {
  struct RunCase {
    Values in;
    std::int32_t smooth, mean_mode;
    Values smoothed, normal;
    double mean, dev;
  };
  const RunCase cases[] = {
      {{2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0},
       -1,
       0,
       {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0},
       {-1.5, -0.5, -0.5, -0.5, 0.0, 0.0, 1.0, 2.0},
       5.0,
       2.0},
      {{1.0, 3.0}, -1, 0, {1.0, 3.0}, {-1.0, 1.0}, 2.0, 1.0},
      {{1.0, 3.0}, 0, 0, {1.0, 3.0}, {-1.0, 1.0}, 2.0, 1.0},
      {{1.0, 3.0}, 1, 0, {1.0, 3.0}, {-1.0, 1.0}, 2.0, 1.0},
      {{1.0, 3.0}, 2, 0, {1.0, 3.0}, {-1.0, 1.0}, 2.0, 1.0},
      // The input copied as it is: negative zero and NaN payload kept.
      {{-0.0, kNaN, 1.0},
       std::numeric_limits<std::int32_t>::min(),
       0,
       {-0.0, kNaN, 1.0},
       Values(3, kNaN),
       kNaN,
       kNaN},
  };
  for (const RunCase& c : cases) {
    Store store;
    Call(store, 1e-3, static_cast<std::int32_t>(c.in.size()), c.in.data(), c.smooth, c.mean_mode);
    EXPECT_EQ(Show(store.smoothed), Show(c.smoothed));
    EXPECT_EQ(Show(store.normal), Show(c.normal));
    EXPECT_EQ(Show(store.mean), Show(c.mean));
    EXPECT_EQ(Show(store.dev), Show(c.dev));
  }
}

TEST(Call, ModesClampToTheirRanges) {
  const Values in{3.0, 9.0, 6.0, 12.0, 1.5};
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  struct Clamp {
    std::int32_t given, used;
  };
  for (auto [smooth, smooth_used] : {Clamp{-7, -1}, {9, 2}, {lowest, -1}, {highest, 2}}) {
    for (auto [mean, mean_used] : {Clamp{-3, 0}, {100, 2}, {lowest, 0}, {highest, 2}}) {
      Store given, used;
      Call(given, 1e-3, 5, in.data(), smooth, mean);
      Call(used, 1e-3, 5, in.data(), smooth_used, mean_used);
      EXPECT_EQ(Show(given.smoothed), Show(used.smoothed)) << smooth << " " << mean;
      EXPECT_EQ(Show(given.normal), Show(used.normal)) << smooth << " " << mean;
      EXPECT_EQ(Show(given.mean), Show(used.mean)) << smooth << " " << mean;
    }
  }
}

TEST(Call, RefusedCallsChangeNothing) {
  const Values in{2.0, 8.0, 4.0, 10.0, 6.0};
  Store store;
  Call(store, 1e-3, 5, in.data(), 1, 2);
  const Store before = store;
  const double tols[] = {0.0, -0.0, -1.0, -kInf, std::nan("")};
  for (double tol : tols) Call(store, tol, 3, in.data(), 0, 0);
  Call(store, 1e-3, 0, in.data(), 0, 0);
  Call(store, 1e-3, -5, in.data(), 0, 0);
  Call(store, 1e-3, 3, nullptr, 0, 0);
  EXPECT_EQ(Show(store.smoothed), Show(before.smoothed));
  EXPECT_EQ(Show(store.normal), Show(before.normal));
  EXPECT_EQ(Show(store.mean), Show(before.mean));
  EXPECT_EQ(Show(store.dev), Show(before.dev));
  // The smallest subnormal and +inf are accepted.
  Call(store, FromBits(1), 2, in.data(), 0, 0);
  EXPECT_EQ(store.smoothed.size(), 2u);
  Call(store, kInf, 3, in.data(), 1, 0);
  EXPECT_EQ(Show(store.smoothed), Show(Values{2.0, 8.0, 4.0}));
}

TEST(Call, ShorterRunReplacesLongerAndExhaustionStopsAtFirstSeries) {
  const Values in(10, 1.5);
  Store store;
  Call(store, 1e-3, 10, in.data(), 0, 0);
  Call(store, 1e-3, 5, in.data(), -1, 0);
  EXPECT_EQ(store.smoothed.size(), 5u);
  EXPECT_EQ(store.normal.size(), 5u);
  // No storage for 2^29 values: smoothed empty, normal as before, numbers +0.
  Call(store, 1e-3, kMaxCount, in.data(), 0, 0);
  EXPECT_TRUE(store.smoothed.empty());
  EXPECT_EQ(store.normal.size(), 5u);
  EXPECT_EQ(Show(store.mean), Show(0.0));
  EXPECT_EQ(Show(store.dev), Show(0.0));
}

// Rounding to binary64 at the edges of its range.
TEST(Rounding, OverflowAndSubnormalResults) {
  const double max = std::numeric_limits<double>::max();
  struct EdgeCase {
    Values in, out;
  };
  const double min_sub = FromBits(1);
  const EdgeCase cases[] = {
      // 5 max + 2 max - max = 6 max stays finite in the extended format.
      {{max, max, max}, {max, max, max}},
      // The first element's 8 max / 6 lies beyond binary64: +inf.
      {{max, max, -max}, {kInf, max / 3.0, -max / 1.5}},
      // Subnormal results: 3 s / 3 and (5 + 2 - 1) s / 6 are s exactly.
      {{min_sub, min_sub, min_sub}, {min_sub, min_sub, min_sub}},
      // s / 6 rounds to +0, 2 s / 3 and 7 s / 6 to s.
      {{0.0, min_sub, min_sub}, {0.0, min_sub, min_sub}},
      // -s / 6 rounds to -0, s / 3 to +0, 5 s / 6 to s.
      {{0.0, 0.0, min_sub}, {-0.0, 0.0, min_sub}},
      // Ties to even on the subnormal grid: 9 s / 6 = 1.5 s gives 2 s,
      // 3 s / 6 = 0.5 s gives +0.
      {{min_sub, 2 * min_sub, 0.0}, {2 * min_sub, min_sub, 0.0}},
  };
  for (const EdgeCase& c : cases) {
    Values v = c.in;
    SmoothPass(v);
    EXPECT_EQ(Show(v), Show(c.out)) << Show(c.in)[2];
  }
}

// The hand-written conversions against MPFR's own, on random values crowded
// round the edges: ties, the subnormal range, the overflow threshold.
TEST(Rounding, ConversionsAgreeWithMpfr) {
  std::mt19937_64 rng(20261222);
  mpfr_t y;
  mpfr_init2(y, 64);
  int failures = 0;
  for (int k = 0; k < 200000 && failures < 10; ++k) {
    std::uint64_t significand = rng() | (std::uint64_t{1} << 63);
    // Cut the significand off after a random bit and set the next: a tie for
    // any binary64 precision that ends there.
    const int cut = static_cast<int>(rng() % 64);
    if (rng() % 2 == 0 && cut > 0) {
      significand =
          (significand >> cut << cut) | (std::uint64_t{1} << (cut - 1)) | (std::uint64_t{1} << 63);
    }
    const std::int64_t exponents[] = {static_cast<std::int64_t>(rng() % 2200) - 1110,
                                      static_cast<std::int64_t>(rng() % 80) - 1090,
                                      static_cast<std::int64_t>(rng() % 8) + 1020};
    const std::int64_t e = exponents[rng() % 3];
    const bool negative = rng() % 2 == 0;
    mpfr_set_ui_2exp(y, significand, e - 64, MPFR_RNDN);
    if (negative) mpfr_neg(y, y, MPFR_RNDN);
    const double expected = mpfr_get_d(y, MPFR_RNDN);
    const double got = detail::RoundToBinary64(significand, e - 64, negative);
    if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(expected)) {
      ++failures;
      ADD_FAILURE() << std::hex << significand << " * 2^" << std::dec << e - 64 << ": " << Show(got)
                    << " vs " << Show(expected);
    }
    const double x = std::bit_cast<double>(rng());
    if (!std::isnan(x)) {
      EXPECT_EQ(Show(detail::RoundTrip(x)), Show(x));
    }
  }
  mpfr_clear(y);
  for (double x : {0.0, -0.0, kInf, -kInf, FromBits(1), -FromBits(1), FromBits(0x000FFFFFFFFFFFFF),
                   std::numeric_limits<double>::min(), std::numeric_limits<double>::max()}) {
    EXPECT_EQ(Show(detail::RoundTrip(x)), Show(x));
  }
}

}  // namespace
}  // namespace kestravol::reference
