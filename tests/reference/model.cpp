#include "model.hpp"

#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kestravol::reference {
namespace {

// Integers convert through mpfr_set_ui, which must hold 64 bits; a 64-bit
// significand is one limb.
static_assert(sizeof(unsigned long) == 8);
static_assert(GMP_NUMB_BITS == 64);

constexpr mpfr_prec_t kPrecision = 64;
// MPFR writes a number as m * 2^e with 0.5 <= m < 1. The extended format's
// largest finite value lies just below 2^16384 and its smallest subnormal is
// 2^-16445 = 0.5 * 2^-16444.
constexpr mpfr_exp_t kEmin = -16444;
constexpr mpfr_exp_t kEmax = 16384;

constexpr std::uint64_t kSignBit = 0x8000000000000000;
constexpr std::uint64_t kQuietBit = 0x0008000000000000;
constexpr std::uint64_t kFractionBits = 0x000FFFFFFFFFFFFF;
// The x87 unit's default NaN ("real indefinite"), in binary64 terms.
constexpr std::uint64_t kDefaultNaN = 0xFFF8000000000000;

constexpr double k1e90 = 1e90;
constexpr std::int32_t kPassLimit = 10000;

// Sets MPFR's exponent range to the extended format's for the life of the
// object and puts the caller's range back afterwards.
class ExtendedRange {
 public:
  ExtendedRange() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(kEmin);
    mpfr_set_emax(kEmax);
  }
  ~ExtendedRange() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }
  ExtendedRange(const ExtendedRange&) = delete;
  ExtendedRange& operator=(const ExtendedRange&) = delete;

 private:
  mpfr_exp_t emin_, emax_;
};

// One extended-format value: a number (finite, infinite or zero, signed) in
// `value`, or a NaN whose sign and payload `nan_bits` holds as binary64 bits.
// A NaN always has its quiet bit set.
struct Ext {
  Ext() { mpfr_init2(value, kPrecision); }
  explicit Ext(double x) : Ext() { Set(x); }
  ~Ext() { mpfr_clear(value); }
  Ext(const Ext&) = delete;
  Ext& operator=(const Ext&) = delete;

  void SetNaN(std::uint64_t bits) {
    nan = true;
    nan_bits = bits | kQuietBit;
  }
  // Binary64 values convert exactly. This runs for nearly every operand and
  // mpfr_set_d costs several times the arithmetic, so a finite nonzero value
  // is written straight into the one-limb significand: normalised with its
  // top bit set, value = significand * 2^(exponent - 64).
  void Set(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const int sign = (bits & kSignBit) != 0 ? -1 : 1;
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t fraction = bits & kFractionBits;
    if (biased == 0x7FF) {
      if (fraction != 0) {
        SetNaN(bits);
        return;
      }
      mpfr_set_inf(value, sign);
    } else if (biased == 0 && fraction == 0) {
      mpfr_set_zero(value, sign);
    } else {
      if (biased != 0) fraction |= std::uint64_t{1} << 52;
      const int shift = std::countl_zero(fraction);
      value->_mpfr_d[0] = static_cast<mp_limb_t>(fraction << shift);
      value->_mpfr_exp = (biased != 0 ? biased : 1) - 1075 + 64 - shift;
      value->_mpfr_sign = sign;
    }
    nan = false;
  }
  // Integers below 2^64 convert exactly.
  void SetInteger(std::uint64_t k) {
    nan = false;
    mpfr_set_ui(value, k, MPFR_RNDN);
  }

  mpfr_t value;
  bool nan = false;
  std::uint64_t nan_bits = 0;
};

// The NaN result of a two-operand operation, if an operand is a NaN.
bool TakeNaN(Ext& r, const Ext& a, const Ext& b) {
  if (a.nan && b.nan) {
    const std::uint64_t fa = a.nan_bits & kFractionBits;
    const std::uint64_t fb = b.nan_bits & kFractionBits;
    std::uint64_t bits;
    if (fa != fb) {
      bits = fa > fb ? a.nan_bits : b.nan_bits;
    } else {
      bits = (a.nan_bits & kSignBit) == 0 ? a.nan_bits : b.nan_bits;
    }
    r.SetNaN(bits);
    return true;
  }
  if (a.nan || b.nan) {
    r.SetNaN(a.nan ? a.nan_bits : b.nan_bits);
    return true;
  }
  return false;
}

// Completes an MPFR operation: an invalid one gives the default NaN; a tiny
// result is rounded again onto the extended format's subnormal grid.
void Finish(Ext& r, int ternary) {
  if (mpfr_nan_p(r.value)) {
    r.SetNaN(kDefaultNaN);
    return;
  }
  r.nan = false;
  // Only a result within a significand's width of the smallest normal
  // exponent can need it; the test saves the call everywhere else.
  if (mpfr_regular_p(r.value) && mpfr_get_exp(r.value) < kEmin + kPrecision) {
    mpfr_subnormalize(r.value, ternary, MPFR_RNDN);
  }
}

void Add(Ext& r, const Ext& a, const Ext& b) {
  if (!TakeNaN(r, a, b)) Finish(r, mpfr_add(r.value, a.value, b.value, MPFR_RNDN));
}
void Sub(Ext& r, const Ext& a, const Ext& b) {
  if (!TakeNaN(r, a, b)) Finish(r, mpfr_sub(r.value, a.value, b.value, MPFR_RNDN));
}
void Mul(Ext& r, const Ext& a, const Ext& b) {
  if (!TakeNaN(r, a, b)) Finish(r, mpfr_mul(r.value, a.value, b.value, MPFR_RNDN));
}
void Div(Ext& r, const Ext& a, const Ext& b) {
  if (!TakeNaN(r, a, b)) Finish(r, mpfr_div(r.value, a.value, b.value, MPFR_RNDN));
}
void Sqrt(Ext& r, const Ext& a) {
  if (a.nan) {
    r.SetNaN(a.nan_bits);
  } else {
    Finish(r, mpfr_sqrt(r.value, a.value, MPFR_RNDN));
  }
}
void Abs(Ext& r, const Ext& a) {
  if (a.nan) {
    r.SetNaN(a.nan_bits & ~kSignBit);
  } else {
    Finish(r, mpfr_abs(r.value, a.value, MPFR_RNDN));
  }
}

// R(): the rounding to binary64, to nearest with ties to even, onto binary64's
// subnormal grid below its smallest normal value and to an infinity beyond its
// largest. Done by hand on the one-limb significand, for the same reason as
// Ext::Set; the model's tests hold it to the edges of the range.
double R(const Ext& a) {
  if (a.nan) return std::bit_cast<double>(a.nan_bits);
  const std::uint64_t sign = mpfr_signbit(a.value) != 0 ? kSignBit : 0;
  if (mpfr_zero_p(a.value)) return std::bit_cast<double>(sign);
  if (mpfr_inf_p(a.value)) return std::bit_cast<double>(sign | 0x7FF0000000000000);
  const std::uint64_t limb = a.value->_mpfr_d[0];
  // The value is limb * 2^(e - 64), with 2^(e-1) <= value < 2^e.
  const mpfr_exp_t e = mpfr_get_exp(a.value);
  if (e > 1024) return std::bit_cast<double>(sign | 0x7FF0000000000000);
  // Significand bits kept: 53, fewer below the smallest normal value.
  const mpfr_exp_t kept_bits = std::min<mpfr_exp_t>(53, e + 1074);
  if (kept_bits < 0) return std::bit_cast<double>(sign);
  if (kept_bits == 0) {
    // Between half the smallest subnormal and the smallest subnormal: a tie
    // (limb exactly 2^63) goes to the even zero.
    return std::bit_cast<double>(sign | (limb > (std::uint64_t{1} << 63) ? 1 : 0));
  }
  const int drop = 64 - static_cast<int>(kept_bits);
  std::uint64_t kept = limb >> drop;
  const std::uint64_t rest = limb & ((std::uint64_t{1} << drop) - 1);
  const std::uint64_t half = std::uint64_t{1} << (drop - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  if (kept_bits < 53) {
    // Subnormal (a carry into bit 52 makes it the smallest normal value,
    // which the same bits encode).
    return std::bit_cast<double>(sign | kept);
  }
  mpfr_exp_t biased = e + 1022;
  if (kept == (std::uint64_t{1} << 53)) {
    kept >>= 1;
    ++biased;
  }
  if (biased >= 0x7FF) return std::bit_cast<double>(sign | 0x7FF0000000000000);
  return std::bit_cast<double>(sign | (static_cast<std::uint64_t>(biased) << 52) |
                               (kept & kFractionBits));
}

// a < b, false when unordered.
bool Less(const Ext& a, const Ext& b) {
  return !a.nan && !b.nan && mpfr_less_p(a.value, b.value);
}

// One step of a sum of squared differences (the deviation's, and the change
// of smoothing mode 1): `sum` + R(diff)^2, rounded to binary64. `diff`, `d`
// and `s` are scratch.
double AddRoundedSquare(double sum, Ext& diff, Ext& d, Ext& s) {
  d.Set(R(diff));
  Mul(diff, d, d);
  s.Set(sum);
  Add(diff, diff, s);
  return R(diff);
}

// s <- R((w * x_i) + s) for i = count-1 down to 0, w = weight(count - i).
template <typename Weight>
double WeightedSum(const std::vector<double>& source, std::int32_t count, Weight weight) {
  Ext s(0.0), x, w, t;
  double sum = 0.0;
  for (std::int32_t i = count - 1; i >= 0; --i) {
    x.Set(source[static_cast<std::size_t>(i)]);
    w.SetInteger(weight(static_cast<std::uint64_t>(count) - static_cast<std::uint64_t>(i)));
    Mul(t, w, x);
    s.Set(sum);
    Add(t, t, s);
    sum = R(t);
  }
  return sum;
}

// R(((s * factor) / d0) / d1 ...) over the given divisors, left to right.
double Normalise(double sum, double factor, std::initializer_list<std::uint64_t> divisors) {
  Ext t(sum), f(factor), d;
  Mul(t, t, f);
  for (std::uint64_t k : divisors) {
    d.SetInteger(k);
    Div(t, t, d);
  }
  return R(t);
}

}  // namespace

double MeanPlain(const std::vector<double>& source, std::int32_t count) {
  ExtendedRange range;
  Ext s, x, t;
  double sum = 0.0;
  for (std::int32_t i = count - 1; i >= 0; --i) {
    s.Set(sum);
    x.Set(source[static_cast<std::size_t>(i)]);
    Add(t, s, x);
    sum = R(t);
  }
  Ext n;
  n.SetInteger(static_cast<std::uint64_t>(count));
  s.Set(sum);
  Div(t, s, n);
  return R(t);
}

double MeanLinear(const std::vector<double>& source, std::int32_t count) {
  ExtendedRange range;
  const double sum = WeightedSum(source, count, [](std::uint64_t w) { return w; });
  const auto n = static_cast<std::uint64_t>(count);
  return Normalise(sum, 2.0, {n, n + 1});
}

double MeanQuadratic(const std::vector<double>& source, std::int32_t count) {
  ExtendedRange range;
  const double sum = WeightedSum(source, count, [](std::uint64_t w) { return w * w; });
  const auto n = static_cast<std::uint64_t>(count);
  return Normalise(sum, 6.0, {n, n + 1, 2 * n + 1});
}

void Standardize(std::int32_t count, const std::vector<double>& source, std::vector<double>& dest,
                 double& mean_out, double& dev_out, std::int32_t mean_mode) {
  if (count < 1) return;
  if (mean_mode < 0 || mean_mode > 2) return;
  ExtendedRange range;
  double mean;
  if (mean_mode == 0) {
    mean = MeanPlain(source, count);
  } else if (mean_mode == 1) {
    mean = MeanLinear(source, count);
  } else {
    mean = MeanQuadratic(source, count);
  }
  const auto n = static_cast<std::size_t>(count);

  Ext m(mean), x, d, s, t;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    x.Set(source[i]);
    Sub(t, x, m);
    sum = AddRoundedSquare(sum, t, d, s);
  }
  Ext k;
  k.SetInteger(n);
  s.Set(sum);
  Div(t, s, k);
  Sqrt(t, t);
  const double dev = R(t);

  Ext v(dev);
  for (std::size_t i = 0; i < n; ++i) {
    x.Set(source[i]);
    Sub(t, x, m);
    Div(t, t, v);
    dest[i] = R(t);
  }
  mean_out = mean;
  dev_out = dev;
}

void Smooth3(const std::vector<double>& source, std::vector<double>& dest) {
  const std::size_t n = source.size();
  if (n < 3) return;
  if (dest.size() != n) return;
  ExtendedRange range;
  Ext five(5.0), two(2.0), six(6.0), three(3.0);
  Ext a, b, c, p, q;

  // Last element: ((5 * s[n-1]) + (2 * s[n-2])) - s[n-3], over 6.
  a.Set(source[n - 1]);
  b.Set(source[n - 2]);
  c.Set(source[n - 3]);
  Mul(p, five, a);
  Mul(q, two, b);
  Add(p, p, q);
  Sub(p, p, c);
  Div(p, p, six);
  dest[n - 1] = R(p);

  // Interior: ((s[i] + s[i+1]) + s[i-1]) / 3, from n-2 down to 1.
  for (std::size_t i = n - 2; i >= 1; --i) {
    a.Set(source[i]);
    b.Set(source[i + 1]);
    c.Set(source[i - 1]);
    Add(p, a, b);
    Add(p, p, c);
    Div(p, p, three);
    dest[i] = R(p);
  }

  // First element: ((s[0] * 5) + (s[1] * 2)) - s[2], over 6.
  a.Set(source[0]);
  b.Set(source[1]);
  c.Set(source[2]);
  Mul(p, a, five);
  Mul(q, b, two);
  Add(p, p, q);
  Sub(p, p, c);
  Div(p, p, six);
  dest[0] = R(p);
}

void SmoothPass(std::vector<double>& series) {
  const std::size_t n = series.size();
  if (n < 3) return;
  std::vector<double> scratch(n, 0.0);
  Smooth3(series, scratch);
  for (std::size_t i = n; i-- > 0;) series[i] = scratch[i];
}

void RestoreRange(std::vector<double>& series, double low, double high, RangeMap* map) {
  if (low >= high) return;
  const std::size_t n = series.size();
  if (n < 1) return;
  double lo = k1e90, hi = -k1e90;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = series[i];
    if (!(v >= lo)) lo = v;
    if (v > hi) hi = v;
  }
  // Equal, or unordered (the minimum a NaN): nothing to map.
  if (!(lo < hi || lo > hi)) return;

  ExtendedRange range;
  Ext eh(hi), el(lo), elow(low), ehigh(high), p, q, span;
  Mul(p, eh, elow);
  Mul(q, el, ehigh);
  Sub(p, p, q);
  Sub(span, eh, el);
  Div(p, p, span);
  const double intercept = R(p);
  Sub(q, ehigh, elow);
  Div(q, q, span);
  const double slope = R(q);
  if (map != nullptr) *map = {true, intercept, slope};

  Ext es(slope), ei(intercept), x;
  for (std::size_t i = 0; i < n; ++i) {
    x.Set(series[i]);
    Mul(p, es, x);
    Add(p, p, ei);
    series[i] = R(p);
  }
}

void SmoothSeries(std::int32_t smooth_mode, std::vector<double>& series, double tol,
                  SmoothTrace* trace) {
  if (smooth_mode < 0 || smooth_mode > 2) return;
  const std::size_t n = series.size();
  if (n < 3) return;
  if (smooth_mode == 2) {
    SmoothPass(series);
    return;
  }
  ExtendedRange range;
  std::vector<double> work, last;
  if (smooth_mode == 1) {
    work.assign(n, 0.0);
    last.assign(n, 0.0);
  }

  double lo = k1e90, hi = -k1e90;
  for (std::size_t i = n; i-- > 0;) {
    const double v = series[i];
    if (v > hi) hi = v;
    if (!(v >= lo)) lo = v;
    if (smooth_mode == 1) {
      work[i] = v;
      last[i] = v;
    }
  }

  if (smooth_mode == 0) {
    SmoothPass(series);
    RestoreRange(series, lo, hi);
    return;
  }

  std::int32_t passes = 0;
  double change = k1e90;
  double previous = 0.0;
  Ext etol(tol), ec, ep, t, d, s, k;
  k.SetInteger(n);
  if (trace != nullptr) *trace = {};
  for (;;) {
    ec.Set(change);
    ep.Set(previous);
    Sub(t, ec, ep);
    Abs(t, t);
    // Ends unless tol < t; an unordered comparison goes on.
    if (!t.nan && !etol.nan && !Less(etol, t)) break;
    ++passes;
    previous = change;
    SmoothPass(work);
    RestoreRange(work, lo, hi);
    double sum = 0.0;
    for (std::size_t i = n; i-- > 0;) {
      ec.Set(work[i]);
      ep.Set(last[i]);
      Sub(t, ec, ep);
      sum = AddRoundedSquare(sum, t, d, s);
      last[i] = work[i];
    }
    s.Set(sum);
    Div(t, s, k);
    Sqrt(t, t);
    change = R(t);
    if (trace != nullptr) trace->changes.push_back(change);
    if (passes > kPassLimit) break;
  }
  if (trace != nullptr) trace->passes = passes;
  for (std::size_t i = n; i-- > 0;) series[i] = work[i];
}

void Call(Store& store, double tol, std::int32_t count, const double* values,
          std::int32_t smooth_mode, std::int32_t mean_mode) {
  if (!(tol > 0.0)) return;
  if (count < 1) return;
  if (values == nullptr) return;
  if (smooth_mode < -1) smooth_mode = -1;
  if (smooth_mode > 2) smooth_mode = 2;
  if (mean_mode < 0) mean_mode = 0;
  if (mean_mode > 2) mean_mode = 2;

  store.mean = 0.0;
  store.dev = 0.0;
  store.smoothed.clear();
  store.smoothed.shrink_to_fit();
  if (count >= kMaxCount) return;  // the first series that cannot be created
  const auto n = static_cast<std::size_t>(count);
  store.smoothed.assign(n, 0.0);
  store.normal.clear();
  store.normal.shrink_to_fit();
  store.normal.assign(n, 0.0);

  std::vector<double> work(values, values + n);
  if (smooth_mode < 0) {
    store.smoothed.assign(values, values + n);
  } else {
    SmoothSeries(smooth_mode, work, tol);
    store.smoothed = work;
  }
  Standardize(count, work, store.normal, store.mean, store.dev, mean_mode);
}

namespace detail {

double RoundToBinary64(std::uint64_t significand, std::int64_t exponent, bool negative) {
  ExtendedRange range;
  Ext x;
  Finish(x, mpfr_set_ui_2exp(x.value, significand, exponent, MPFR_RNDN));
  if (negative) mpfr_neg(x.value, x.value, MPFR_RNDN);
  return R(x);
}

double RoundTrip(double x) {
  ExtendedRange range;
  const Ext e(x);
  return R(e);
}

}  // namespace detail

}  // namespace kestravol::reference
