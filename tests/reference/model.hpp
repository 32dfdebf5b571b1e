// An independent reference model of kestravol's arithmetic, for tests only.
//
// Every operation is evaluated with MPFR at 64-bit precision over the x87
// extended format's exponent range (extended subnormals included), rounding
// to nearest-even; values are rounded to binary64 exactly where the
// algorithms keep them. MPFR carries no NaN sign or payload, so the model
// carries NaNs itself and reproduces the bits the x87 unit gives:
//   - one NaN operand: that NaN, quieted, sign and payload kept;
//   - two NaN operands: the one with the larger significand; on equal
//     significands the one with the sign clear;
//   - an invalid operation (inf - inf, 0 * inf, 0 / 0, inf / inf, the root of
//     a negative number): the default NaN 0xFFF8000000000000;
//   - the absolute value of a NaN clears its sign.
// A signalling NaN is quieted where it enters the arithmetic.
//
// The model never uses a native extended type: its results must not depend
// on the very hardware it checks.
#ifndef KESTRAVOL_TESTS_REFERENCE_MODEL_HPP
#define KESTRAVOL_TESTS_REFERENCE_MODEL_HPP

#include <cstdint>
#include <vector>

namespace kestravol::reference {

// The library's result store.
struct Store {
  std::vector<double> smoothed, normal;
  double mean = 0.0, dev = 0.0;
};

// Series of at least this many values count as exhausted storage.
inline constexpr std::int32_t kMaxCount = std::int32_t{1} << 29;

// Applies one ArrSmtNorm call to `store` exactly as the library must: refused
// calls (tol not > 0, count < 1, null values) leave it unchanged; both modes
// are clamped; a count of kMaxCount or more is exhausted storage at the first
// series creation (smoothed emptied, normal untouched, mean and dev +0.0).
void Call(Store& store, double tol, std::int32_t count, const double* values,
          std::int32_t smooth_mode, std::int32_t mean_mode);

// The reference means over source[0..count-1]; count >= 1.
double MeanPlain(const std::vector<double>& source, std::int32_t count);
double MeanLinear(const std::vector<double>& source, std::int32_t count);
double MeanQuadratic(const std::vector<double>& source, std::int32_t count);

// Standardises source[0..count-1] into dest[0..count-1] (dest must hold
// count values), then sets mean_out and dev_out. count < 1 or a mean mode
// outside 0..2 writes nothing.
void Standardize(std::int32_t count, const std::vector<double>& source, std::vector<double>& dest,
                 double& mean_out, double& dev_out, std::int32_t mean_mode);

// One three-point pass from source into dest (same length, at least 3).
void Smooth3(const std::vector<double>& source, std::vector<double>& dest);

// One three-point pass in place.
void SmoothPass(std::vector<double>& series);

// The intercept and slope a RestoreRange call computed, when it got so far.
struct RangeMap {
  bool applied = false;
  double intercept = 0.0, slope = 0.0;
};

// Maps series linearly onto low..high in place.
void RestoreRange(std::vector<double>& series, double low, double high, RangeMap* map = nullptr);

// What a SmoothSeries call did in mode 1: the passes run and each pass's change.
struct SmoothTrace {
  std::int32_t passes = 0;
  std::vector<double> changes;
};

// Smooths series in place in mode 0, 1 or 2; mode 1 reports into trace.
void SmoothSeries(std::int32_t smooth_mode, std::vector<double>& series, double tol,
                  SmoothTrace* trace = nullptr);

namespace detail {
// The model's own conversions, open to its tests: R() of the extended value
// significand * 2^exponent (negated when asked), and a binary64 value taken
// into the extended format and rounded back.
double RoundToBinary64(std::uint64_t significand, std::int64_t exponent, bool negative);
double RoundTrip(double x);
}  // namespace detail

}  // namespace kestravol::reference

#endif  // KESTRAVOL_TESTS_REFERENCE_MODEL_HPP
