// The worked examples of the library's design, one table per operation, run
// against both the library (tests/unit) and the exact model
// (tests/reference): each must reproduce every row bit for bit. Values are
// the shortest decimals that read back as the same binary64 values.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestravol::testing::examples {

using Values = std::vector<double>;

inline const double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
inline const double kDefault = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});
// 2^-53 + 2^-78: 1 + it rounds to 1.0 through the extended format, to the
// value above 1.0 in binary64 alone.
inline const double kTiny = std::ldexp(1.0, -53) + std::ldexp(1.0, -78);

// Cases print by name: GoogleTest's fallback dumps the raw bytes, padding
// included, which memory checkers report as uninitialised reads.
template <class Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Names the test of each row after the row.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& row) const {
    return row.param.name;
  }
};

// ---------------------------------------------------------------------------
// Standardisation: the mean, the deviation and the standardised series
// (the latter two where a row gives them).

struct StandardizeCase {
  const char* name;
  Values source;
  std::int32_t mean_mode;
  double mean;
  std::optional<double> dev;
  std::optional<Values> dest;
};

inline const StandardizeCase kStandardizeCases[] = {
    {"pair_plain", {1.0, 3.0}, 0, 2.0, 1.0, Values{-1.0, 1.0}},
    {"pair_linear",
     {1.0, 3.0},
     1,
     1.6666666666666667,
     1.0540925533894598,
     Values{-0.6324555320336759, 1.2649110640673515}},
    {"pair_quadratic",
     {1.0, 3.0},
     2,
     1.4,
     1.1661903789690602,
     Values{-0.3429971702850176, 1.3719886811400706}},
    {"triple_plain",
     {2.0, 4.0, 9.0},
     0,
     5.0,
     2.943920288775949,
     Values{-1.0190493307301363, -0.3396831102433787, 1.3587324409735149}},
    // The mean is rounded to binary64 before the differences are taken: the
    // middle value is not the 0.05263157894736842 of exact arithmetic.
    {"triple_linear",
     {2.0, 4.0, 9.0},
     1,
     3.8333333333333335,
     3.1666666666666665,
     Values{-0.5789473684210527, 0.052631578947368376, 1.631578947368421}},
    {"triple_quadratic",
     {2.0, 4.0, 9.0},
     2,
     3.0714285714285716,
     3.519382676232965,
     Values{-0.3044365077614676, 0.2638449733932718, 1.6845486762801203}},
    // Kept sums are rounded twice; the difference of the deviation pass is
    // rounded before it is squared, the one of the quotients not.
    {"two_roundings", {1.0, kTiny}, 0, 0.5, 0.49999999999999994, Values{1.0, -0.9999999999999999}},
    // The first element weighs most.
    {"weights_forward_plain", {1.0, 0.0, 0.0, 0.0}, 0, 0.25, {}, {}},
    {"weights_forward_linear", {1.0, 0.0, 0.0, 0.0}, 1, 0.4, {}, {}},
    {"weights_forward_quadratic", {1.0, 0.0, 0.0, 0.0}, 2, 0.5333333333333333, {}, {}},
    {"weights_reversed_plain", {0.0, 0.0, 0.0, 1.0}, 0, 0.25, {}, {}},
    {"weights_reversed_linear", {0.0, 0.0, 0.0, 1.0}, 1, 0.1, {}, {}},
    {"weights_reversed_quadratic", {0.0, 0.0, 0.0, 1.0}, 2, 0.03333333333333333, {}, {}},
    // A zero deviation is not tested for: a zero difference over zero is the
    // default NaN, a non-zero one an infinity of its sign.
    {"constant_5_plain", Values(4, 5.0), 0, 5.0, 0.0, Values(4, kDefault)},
    {"constant_5_linear", Values(4, 5.0), 1, 5.0, 0.0, Values(4, kDefault)},
    {"constant_5_quadratic", Values(4, 5.0), 2, 5.0, 0.0, Values(4, kDefault)},
    // Whether a constant series reaches a zero deviation depends on the
    // rounding rules alone.
    {"constant_0_1_plain", Values(3, 0.1), 0, 0.10000000000000002, 1.3877787807814457e-17,
     Values(3, -1.0)},
    {"constant_0_1_linear", Values(3, 0.1), 1, 0.10000000000000002, 1.3877787807814457e-17,
     Values(3, -1.0)},
    {"constant_0_1_quadratic", Values(3, 0.1), 2, 0.1, 0.0, Values(3, kDefault)},
    {"single", {3.5}, 1, 3.5, 0.0, Values{kDefault}},
    {"single_negative", {-3.5}, 2, -3.5, 0.0, Values{kDefault}},
    // The running sum starts at +0.0, so a lone -0.0 has the mean +0.0.
    {"single_negative_zero", {-0.0}, 0, 0.0, 0.0, Values{kDefault}},
    // One NaN reaches every result, payload and all.
    {"nan_plain", {1.0, kNaN, 3.0}, 0, kNaN, kNaN, Values(3, kNaN)},
    {"nan_linear", {1.0, kNaN, 3.0}, 1, kNaN, kNaN, Values(3, kNaN)},
    {"nan_quadratic", {kNaN, 1.0, 3.0}, 2, kNaN, kNaN, Values(3, kNaN)},
};

// ---------------------------------------------------------------------------
// One three-point pass.

struct PassCase {
  const char* name;
  Values in, out;
};

inline const PassCase kPassCases[] = {
    {"count1", {4.0}, {4.0}},
    {"count2", {4.0, -0.0}, {4.0, -0.0}},
    {"peak", {1.0, 4.0, 1.0}, {2.0, 2.0, 2.0}},
    // The end formulas can leave the input's range.
    {"end_overshoot", {0.0, 0.0, 6.0}, {-1.0, 2.0, 5.0}},
    {"line", {1.0, 2.0, 3.0, 4.0, 5.0}, {1.0, 2.0, 3.0, 4.0, 5.0}},
    {"constant", {7.0, 7.0, 7.0, 7.0}, {7.0, 7.0, 7.0, 7.0}},
    {"four", {3.0, 9.0, 6.0, 12.0}, {4.5, 6.0, 9.0, 10.5}},
    {"zigzag", {0.0, 6.0, 0.0, 6.0, 0.0, 6.0}, {2.0, 2.0, 4.0, 2.0, 4.0, 4.0}},
    {"thirds",
     {2.0, 8.0, 4.0, 10.0, 6.0},
     {3.6666666666666665, 4.666666666666667, 7.333333333333333, 6.666666666666667,
      7.666666666666667}},
    // Equal ends give a constant only in exact arithmetic: the end and
    // interior formulas round differently.
    {"equal_ends_not_constant",
     {-0.0014656802261949543, 32313622411272.668, -0.0014656802261949543},
     {10771207470424.22, 10771207470424.223, 10771207470424.22}},
    // A NaN reaches only the outputs whose formulas read it.
    {"nan_local", {1.0, 2.0, kNaN, 4.0, 5.0, 6.0, 7.0}, {kNaN, kNaN, kNaN, kNaN, 5.0, 6.0, 7.0}},
    {"nan_near_the_start", {1.0, kNaN, 3.0, 4.0, 5.0, 6.0}, {kNaN, kNaN, kNaN, 4.0, 5.0, 6.0}},
};

// ---------------------------------------------------------------------------
// Range restoration: the series after it, and the slope and intercept where
// the map applies.

struct RangeCase {
  const char* name;
  Values in;
  double low, high;
  Values out;
  std::optional<double> slope, intercept;
};

inline const RangeCase kRangeCases[] = {
    {"onto_0_8", {2.0, 3.0, 6.0}, 0.0, 8.0, {0.0, 2.0, 8.0}, 2.0, -4.0},
    {"onto_10_20", {1.0, 2.0, 3.0}, 10.0, 20.0, {10.0, 15.0, 20.0}, 5.0, 5.0},
    // Slope and intercept are rounded before use: the maximum lands one unit
    // in the last place below high.
    {"rounded_map",
     {0.5, -0.25, 1.5},
     -1.0,
     1.0,
     {-0.1428571428571429, -1.0, 0.9999999999999999},
     1.1428571428571428,
     -0.7142857142857143},
    {"constant", {5.0, 5.0, 5.0}, 0.0, 1.0, {5.0, 5.0, 5.0}, {}, {}},
    {"single", {3.0}, 0.0, 1.0, {3.0}, {}, {}},
    {"empty", {}, 0.0, 1.0, {}, {}, {}},
    {"equal_bounds", {1.0, 2.0, 3.0}, 3.0, 3.0, {1.0, 2.0, 3.0}, {}, {}},
    {"reversed_bounds", {1.0, 2.0, 3.0}, 4.0, 3.0, {1.0, 2.0, 3.0}, {}, {}},
    // The scan starts at 1e90: nothing lies below it, so 1e90 is the minimum
    // used and the smallest element lands above low.
    {"beyond_1e90",
     {2e90, 5e90, 3e90},
     0.0,
     1.0,
     {0.25, 1.0000000000000002, 0.49999999999999994},
     2.5e-91,
     -0.24999999999999997},
    {"below_minus_1e90",
     {-2e90, -5e90, -3e90},
     0.0,
     1.0,
     {0.75, -9.313296661650483e-17, 0.5000000000000001},
     2.5e-91,
     1.25},
    {"all_1e90", {1e90, 1e90}, 0.0, 1.0, {1e90, 1e90}, {}, {}},
    // The minimum scan takes a NaN; a minimum left at NaN ends the call as a
    // degenerate range would (a plain equality test would go on)...
    {"nan_last_is_minimum", {1.0, 2.0, kNaN}, 0.0, 1.0, {1.0, 2.0, kNaN}, {}, {}},
    // ...but a later element replaces a NaN minimum again.
    {"nan_then_values", {4.0, kNaN, 2.0, 3.0}, 0.0, 1.0, {1.0, kNaN, 0.0, 0.5}, 0.5, -1.0},
    // A NaN bound fails the empty-range test, so the map goes on.
    {"nan_bound", {1.0, 2.0}, kNaN, 1.0, {kNaN, kNaN}, kNaN, kNaN},
};

// ---------------------------------------------------------------------------
// The smoothing modes: the series after them, and in mode 1 the passes made
// and their changes (where a row gives them).

struct ModeCase {
  const char* name;
  Values in;
  std::int32_t mode;
  double tol;
  Values out;
  std::int32_t passes = -1;  // mode 1 only, when given
  Values changes = {};       // mode 1 only, when given
};

inline const Values kLine{1.0, 2.0, 3.0, 4.0, 5.0};
inline const Values kSeven{7.0, 7.0, 7.0, 7.0};
inline const Values kFive{2.0, 8.0, 4.0, 10.0, 6.0};

inline const ModeCase kModeCases[] = {
    {"count2_mode0", {1.0, 3.0}, 0, 1e-3, {1.0, 3.0}},
    {"count1_mode1", {-0.0}, 1, 1e-3, {-0.0}, 0},
    {"count2_mode1", {1.0, 3.0}, 1, 1e-3, {1.0, 3.0}, 0},
    {"count2_mode2", {1.0, 3.0}, 2, 1e-3, {1.0, 3.0}},
    {"mode_minus1", {1.0, 4.0, 1.0}, -1, 1e-3, {1.0, 4.0, 1.0}},
    {"mode_3", {1.0, 4.0, 1.0}, 3, 1e-3, {1.0, 4.0, 1.0}},
    {"peak_mode2", {1.0, 4.0, 1.0}, 2, 1e-3, {2.0, 2.0, 2.0}},
    // The smoothed series is constant, so it is not stretched back.
    {"peak_mode0", {1.0, 4.0, 1.0}, 0, 1e-3, {2.0, 2.0, 2.0}},
    // A rule stopping at a change within tol would stop after 2 passes.
    {"peak_mode1", {1.0, 4.0, 1.0}, 1, 1e-3, {2.0, 2.0, 2.0}, 3, {1.4142135623730951, 0.0, 0.0}},
    {"line_mode0", kLine, 0, 1e-3, kLine},
    {"line_mode1", kLine, 1, 1e-3, kLine, 2, {0.0, 0.0}},
    {"line_mode2", kLine, 2, 1e-3, kLine},
    {"constant_mode0", kSeven, 0, 1e-3, kSeven},
    {"constant_mode1", kSeven, 1, 1e-3, kSeven, 2, {0.0, 0.0}},
    {"constant_mode2", kSeven, 2, 1e-3, kSeven},
    {"five_one_three_mode2", {5.0, 1.0, 3.0}, 2, 1e-3, {4.0, 3.0, 2.0}},
    {"five_one_three_mode0", {5.0, 1.0, 3.0}, 0, 1e-3, {5.0, 3.0, 1.0}},
    {"five_one_three_mode1",
     {5.0, 1.0, 3.0},
     1,
     1e-3,
     {5.0, 3.0, 1.0},
     3,
     {1.632993161855452, 0.0, 0.0}},
    // A t equal to tol ends the loop: the comparison is strict.
    {"five_one_three_tol_equal",
     {5.0, 1.0, 3.0},
     1,
     1.632993161855452,
     {5.0, 3.0, 1.0},
     2,
     {1.632993161855452, 0.0}},
    {"four_mode2", {3.0, 9.0, 6.0, 12.0}, 2, 1e-3, {4.5, 6.0, 9.0, 10.5}},
    {"four_mode0", {3.0, 9.0, 6.0, 12.0}, 0, 1e-3, {3.0, 5.25, 9.75, 12.0}},
    {"four_mode1",
     {3.0, 9.0, 6.0, 12.0},
     1,
     1e-3,
     {3.0, 5.999984996549208, 9.000015003450795, 12.0},
     7,
     {2.6516504294495533, 0.6119193298729738, 0.0953640514087756, 0.016065650129340813,
      0.0026727873099589954, 0.00044559822043216684, 7.426265589872807e-05}},
    {"thirds_mode2",
     kFive,
     2,
     1e-3,
     {3.6666666666666665, 4.666666666666667, 7.333333333333333, 6.666666666666667,
      7.666666666666667}},
    // Exactly 2.0 first only because intermediates stay in the extended
    // format: binary64 throughout gives 2.000000000000001.
    {"thirds_mode0", kFive, 0, 1e-3, {2.0, 4.000000000000001, 9.333333333333332, 8.0, 10.0}},
    {"thirds_mode1_tol_half",
     kFive,
     1,
     0.5,
     {2.0, 4.694444444444444, 6.9722222222222205, 8.694444444444445, 10.0},
     4,
     {3.590109871423002, 1.290994448735805, 0.5414885747116093, 0.20600551353043506}},
    {"thirds_mode1_tol_1e50",
     kFive,
     1,
     1e50,
     {2.0, 5.666666666666666, 7.666666666666666, 9.666666666666666, 10.0},
     2},
    // |1e90 - 0| does not exceed tol: no pass runs.
    {"thirds_mode1_tol_1e90", kFive, 1, 1e90, kFive, 0},
    {"thirds_mode1_tol_inf", kFive, 1, kInf, kFive, 0},
    // No input value lies below 1e90, so the stretch reaches down to 1e90.
    {"beyond_1e90_mode0",
     {2e90, 5e90, 3e90},
     0,
     1e-3,
     {3.588235294117648e+90, 4.294117647058825e+90, 5e+90}},
    // A NaN keeps every change a NaN: all 10001 passes run.
    {"nan_runs_to_limit", {1.0, kNaN, 3.0}, 1, 1e-3, {kNaN, kNaN, kNaN}, 10001},
};

}  // namespace kestravol::testing::examples
