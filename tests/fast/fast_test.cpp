// Every level's table gives the plain table's bits, at every level this CPU
// has.
//
// Each vector kernel runs beside the plain loop of the plain table (the
// library's formulas, one element after another) on random series of every
// kind and on series aimed at each assumption of its criterion, made to fail
// by a hair: sums landing next to a binary64 midpoint at both roundings,
// exact and near ties, cancelling partial sums, binade edges, the edges of
// the decided ranges, subnormal and overflow edges, NaN pairs, stretches of
// failing elements between ordinary ones, tails of every length. Every
// result bit is compared. The tests print, per kernel, level and kind, the
// elements compared and the share that took the plain loop's step.
//
// KESTRAVOL_FAST_ELEMENTS=N sets the elements per kernel, level and kind
// (default 100000, over a dozen kinds: more than 10^6 per kernel and
// level); KESTRAVOL_FAST_SEED=S the seed (printed).
#include "fast/fast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/formulas.hpp"
#include "core/core.hpp"
#include "fast/batch_kernels.hpp"
#include "kestravol_r.h"
#include "means/means.hpp"
#include "smoothing/modes.hpp"
#include "support/bits.hpp"
#include "support/random_series.hpp"
#include "support/series_smoothing.hpp"
#include "support/series_vectors.hpp"

namespace kestravol {
namespace {

using fast::Level;
using testing::Bits;
using testing::FromBits;
using testing::SameBits;

constexpr double kMax = std::numeric_limits<double>::max();

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoull(v, nullptr, 10) : fallback;
}

const std::uint64_t kElements = EnvNumber("KESTRAVOL_FAST_ELEMENTS", 100000);
const std::uint64_t kSeed = EnvNumber("KESTRAVOL_FAST_SEED", 20261223);

// The levels this CPU has above the plain one.
std::vector<Level> Levels() {
  std::vector<Level> levels;
  for (const Level l : {Level::kSse2, Level::kAvx2, Level::kAvx512}) {
    if (fast::KernelsOf(l) != nullptr) levels.push_back(l);
  }
  return levels;
}

// ---------------------------------------------------------------------------
// Values.

using Rng = std::mt19937_64;

double Uniform(Rng& rng) {
  return static_cast<double>(rng() >> 11) * 0x1p-53;
}
// A full-precision value of random sign with its exponent in lo..hi.
double Expo(Rng& rng, int lo, int hi) {
  const double v = std::ldexp(1.0 + Uniform(rng), lo + static_cast<int>(rng() % (hi - lo + 1)));
  return (rng() & 1) != 0 ? -v : v;
}
// Any finite value, its exponent field uniform: subnormals included.
double AnyFinite(Rng& rng) {
  for (;;) {
    const double v = FromBits(rng());
    if (std::isfinite(v)) return v;
  }
}
double Ulp(double s) {
  int e = 0;
  std::frexp(s, &e);
  return std::ldexp(1.0, e - 53);
}
// An addend taking the running sum s to within a few 64-bit spacings of a
// binary64 midpoint: (k + 1/2) ulp, moved by up to 3 ulp/2^11, exactly.
double NearMidpointAddend(Rng& rng, double s) {
  if (s == 0.0 || !std::isfinite(s) || std::fabs(s) < 0x1p-900 || std::fabs(s) > 0x1p1000) {
    return Expo(rng, -2, 2);
  }
  const double u = Ulp(s);
  const double k = static_cast<double>(static_cast<int>(rng() % 9) - 4);
  const double off =
      std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng() % 0x3FFFFF) - 0x1FFFFF), -21) *
      3.0 * u * 0x1p-11;
  return (k + 0.5) * u + off;
}
// The low 11 bits of an extended value's significand: 1024 is a binary64
// midpoint.
int LowBits(Ext v) {
  return static_cast<int>(v.ToBits().significand & 0x7FF);
}
bool NearMidpoint(Ext v) {
  const int f = LowBits(v);
  return f >= 1020 && f <= 1028;
}

// ---------------------------------------------------------------------------
// Input kinds: a series of n values.

using Make = std::function<std::vector<double>(Rng&, std::int32_t)>;

struct Kind {
  const char* name;
  Make make;
};

std::vector<double> Fill(Rng& rng, std::int32_t n, const std::function<double(Rng&)>& value) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = value(rng);
  return v;
}

Make FromMix(testing::Mix mix) {
  return [mix](Rng& rng, std::int32_t n) { return testing::RandomSeries(rng, mix, n); };
}

// Ordinary values with, in each group of eight elements, three neighbours
// tiny (near 2^-1000, or subnormal) from a place chosen per group: for the
// pass one lane in most vector groups whose three values are all tiny, the
// lanes beside it mixing tiny and ordinary values, and for the weighted
// sums tiny terms in every block among partial sums that are not; groups
// now and then without any (their place moved past the group's end) pay
// the count of tiny finds back.
std::vector<double> SparseTiny(Rng& r, std::int32_t n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  const bool subnormal = r() % 2 == 0;
  std::int32_t at = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    if (k % 8 == 0) at = static_cast<std::int32_t>(r() % 9);
    const bool tiny = k % 8 >= at && k % 8 < at + 3;
    x[static_cast<std::size_t>(k)] =
        !tiny ? Expo(r, -3, 3)
              : (subnormal ? FromBits(r() & 0x800FFFFFFFFFFFFFu) : Expo(r, -1003, -999));
  }
  return x;
}

const std::vector<Kind>& GeneralKinds() {
  static const std::vector<Kind> kinds = {
      {"uniform [0,1)", [](Rng& r, std::int32_t n) { return Fill(r, n, Uniform); }},
      {"uniform [-1,1)",
       [](Rng& r, std::int32_t n) {
         return Fill(r, n, [](Rng& g) { return 2.0 * Uniform(g) - 1.0; });
       }},
      {"every exponent", [](Rng& r, std::int32_t n) { return Fill(r, n, AnyFinite); }},
      {"cancellation",
       [](Rng& r, std::int32_t n) {
         std::vector<double> v(static_cast<std::size_t>(n));
         for (std::size_t i = 0; i < v.size(); ++i) {
           const auto k = r() % 4;
           if (k == 0 && i > 0) {
             v[i] = -v[i - 1];
           } else if (k == 1 && i > 0) {
             v[i] = -v[i - 1] + Expo(r, -60, -20) * std::fabs(v[i - 1]);
           } else {
             v[i] = Expo(r, -30, 30);
           }
         }
         return v;
       }},
      // Few significant bits at different exponents: binary64 sums and
      // thirds that are exact ties.
      {"ties",
       [](Rng& r, std::int32_t n) {
         return Fill(r, n, [](Rng& g) {
           return std::ldexp(static_cast<double>(static_cast<int>(g() % 2001) - 1000),
                             -static_cast<int>(g() % 60));
         });
       }},
      {"small integers and zeros",
       [](Rng& r, std::int32_t n) {
         return Fill(r, n, [](Rng& g) {
           const auto k = g() % 8;
           return k < 3    ? 0.0
                  : k == 3 ? -0.0
                           : static_cast<double>(static_cast<int>(g() % 2001) - 1000);
         });
       }},
      // Running sums and products at powers of two, crossing binades.
      {"binade edges",
       [](Rng& r, std::int32_t n) {
         return Fill(r, n, [](Rng& g) {
           const double p = std::ldexp(1.0, static_cast<int>(g() % 12) - 6);
           const double tweak = std::ldexp(static_cast<double>(static_cast<int>(g() % 9) - 4), -52);
           const double v = p * (1.0 + tweak);
           return (g() & 1) != 0 ? -v : v;
         });
       }},
      {"subnormal and tiny",
       [](Rng& r, std::int32_t n) {
         return Fill(r, n, [](Rng& g) {
           const auto k = g() % 4;
           return k == 0 ? FromBits(g() & 0x800FFFFFFFFFFFFFu) : Expo(g, -1070, -890);
         });
       }},
      // Runs of tiny values (1 to 300 long) between runs of ordinary ones,
      // which the kernels send to the plain loop untried from where they
      // find one, a stretch that may end among the ordinary values.
      {"stretches of tiny values among ordinary ones",
       [](Rng& r, std::int32_t n) {
         std::vector<double> x;
         x.reserve(static_cast<std::size_t>(n));
         bool tiny = r() % 2 == 0;
         while (static_cast<std::int32_t>(x.size()) < n) {
           const auto run = static_cast<std::int32_t>(1 + r() % 300);
           for (std::int32_t k = 0; k < run && static_cast<std::int32_t>(x.size()) < n; ++k) {
             x.push_back(tiny ? Expo(r, -1074, -901) : Expo(r, -3, 3));
           }
           tiny = !tiny;
         }
         return x;
       }},
      {"sparse tiny values, three neighbours in eight", SparseTiny},
      {"overflow edge",
       [](Rng& r, std::int32_t n) {
         return Fill(r, n, [](Rng& g) {
           switch (g() % 4) {
             case 0:
               return (g() & 1) != 0 ? kMax : -kMax;
             case 1:
               return Expo(g, 1018, 1023);
             case 2:
               return Expo(g, 995, 1005);
             default:
               return Expo(g, -3, 3);
           }
         });
       }},
      {"specials", FromMix(testing::Mix::kSpecial)},
      {"NaN pairs (signalling and quiet)", FromMix(testing::Mix::kSignalling)},
      {"signed zeros and ones", FromMix(testing::Mix::kZeros)},
      {"beyond 1e90", FromMix(testing::Mix::kBeyond1e90)},
  };
  return kinds;
}

std::vector<double> PeriodThree(std::int32_t n, double amplitude, double phase) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] =
        amplitude * std::sin(2.0 * 3.141592653589793 * i / 3.0 + phase);
  }
  return x;
}

// Lengths: short ones of every residue of the kernels' blocks and groups,
// the boundaries of two blocks, long ones.
std::int32_t LengthOf(Rng& rng) {
  switch (rng() % 8) {
    case 0:
      return 1 + static_cast<std::int32_t>(rng() % 80);
    case 1:
      return 20000 + static_cast<std::int32_t>(rng() % 17);
    default:
      return 1 + static_cast<std::int32_t>(rng() % 3000);
  }
}

// v moved by k units in the last place (k of either sign).
double Hair(double v, int k) {
  for (; k > 0; --k) v = std::nextafter(v, kMax * 2);
  for (; k < 0; ++k) v = std::nextafter(v, -kMax * 2);
  return v;
}
int SmallInt(Rng& rng, int span) {
  return static_cast<int>(rng() % (2 * span + 1)) - span;
}
double Sign(Rng& rng, double v) {
  return (rng() & 1) != 0 ? -v : v;
}

// ---------------------------------------------------------------------------
// The kernels beside the plain table.

struct Trial {
  std::vector<double> x;     // the series
  std::vector<double> last;  // mode 1's last copy
  double m = 0.0, dev = 1.0;
  LinearMap map;
  bool stretch = true;
  int power = 1;
  bool ascending = true;
  bool in_place = false;
};

// A series built to strike one assumption of a kernel's criterion.
struct Aimed {
  const char* name;
  std::function<std::vector<double>(Rng&, std::int32_t, Trial&)> make;
};

struct KernelCase {
  const char* name;
  // Completes a trial from its series: parameters as a run would have them,
  // and now and then others.
  std::function<void(Rng&, Trial&)> complete;
  std::vector<Aimed> aimed;
  // Whether a table has its own kernel here rather than the plain loop.
  std::function<bool(const fast::Kernels&)> own;
  // Runs the kernel of a table; returns what it makes (the sum, or the
  // series it writes, and the range it finds).
  std::function<std::vector<double>(const fast::Kernels&, Trial&, std::uint64_t*)> run;
};

const fast::Kernels& PlainTable() {
  return *fast::KernelsOf(Level::kPlain);
}

double PlainSum(const std::vector<double>& x) {
  return PlainTable().sum_down(x.data(), static_cast<std::int32_t>(x.size()), nullptr, nullptr);
}

double SomeParameter(Rng& rng) {
  switch (rng() % 6) {
    case 0:
      return testing::Special(rng);
    case 1:
      return AnyFinite(rng);
    default:
      return Expo(rng, -3, 3);
  }
}

void CompleteStatistics(Rng& rng, Trial& t) {
  const auto n = static_cast<std::int32_t>(t.x.size());
  if (rng() % 4 == 0) {
    t.m = SomeParameter(rng);
  } else {
    t.m = EqualMeanOf(PlainSum(t.x), n);
  }
  if (rng() % 4 == 0) {
    t.dev = SomeParameter(rng);
  } else {
    const double s = PlainTable().deviation_sum(t.x.data(), n, t.m, nullptr);
    t.dev = RootMeanSquare(s, n);
  }
}

void CompleteMap(Rng& rng, Trial& t) {
  ValueRange found;
  for (const double v : t.x) ScanValue(v, found);
  const ValueRange target = testing::TargetOf(t.x, static_cast<int>(rng() % 5));
  t.stretch = MapApplies(found, target.lo, target.hi);
  if (t.stretch) t.map = MapOnto(found, target.lo, target.hi);
  if (rng() % 4 == 0) {
    t.stretch = true;
    t.map.slope = SomeParameter(rng);
    t.map.intercept = rng() % 3 == 0 ? 0.0 : SomeParameter(rng);
  }
}

void CompleteLast(Rng& rng, Trial& t) {
  CompleteMap(rng, t);
  // The last copy: the series before a pass, or anything at all.
  t.last = t.x;
  for (double& v : t.last) {
    v = rng() % 8 == 0 ? testing::Special(rng) : v + Expo(rng, -20, 0);
  }
  if (rng() % 3 == 0) t.stretch = false;
}

// Stretches of values that keep failing a kernel's test (made by `failing`)
// between stretches of ordinary ones, of random lengths: the cost guard's
// hand-overs to the plain loop and its returns.
std::vector<double> Stretches(Rng& rng, std::int32_t n,
                              const std::function<double(Rng&, std::int32_t)>& failing) {
  std::vector<double> x(static_cast<std::size_t>(n));
  std::int32_t k = 0;
  while (k < n) {
    const bool fail = rng() % 2 == 0;
    const std::int32_t length = 1 + static_cast<std::int32_t>(rng() % (rng() % 2 == 0 ? 40 : 3000));
    for (std::int32_t q = 0; q < length && k < n; ++q, ++k) {
      x[static_cast<std::size_t>(k)] = fail ? failing(rng, k) : Expo(rng, -3, 3);
    }
  }
  return x;
}

// A value whose square (or product with a weight) lies at an edge of the
// decided range, 2^-900 or 2^1000, moved by a hair.
double AtTermEdge(Rng& rng, double factor) {
  const int e = rng() % 2 == 0 ? -900 : 1000;
  const double target = std::ldexp(1.0, e) * (1.0 + SmallInt(rng, 3) * 0x1p-52);
  return Sign(rng, target / factor);
}

std::vector<double> SumNearMidpoint(Rng& r, std::int32_t n, Trial&) {
  std::vector<double> x(static_cast<std::size_t>(n));
  double s = 0.0;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    x[k] = r() % 2 == 0 ? NearMidpointAddend(r, s) : Expo(r, -3, 3);
    s = AddTerm(s, x[k]);
  }
  return x;
}

std::vector<double> WeightedNearMidpoint(Rng& r, std::int32_t n, Trial& t) {
  t.power = 1 + static_cast<int>(r() % 2);
  std::vector<double> x(static_cast<std::size_t>(n));
  double s = 0.0;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    const std::int64_t w = t.power == 1 ? n - k : std::int64_t{n - k} * (n - k);
    x[k] = r() % 2 == 0 ? NearMidpointAddend(r, s) / static_cast<double>(w) : Expo(r, -3, 3);
    s = AddWeighted(s, Ext(w), x[k]);
  }
  return x;
}

// A term v with w v about -1.5 to -2.5 times the sum s, chosen among up to
// 4000 values a few units of 2^-20 apart so that the extended sum s + w v
// lands within a few 64-bit spacings of a binary64 midpoint; `otherwise`
// where none does.
double LargeTermNearMidpoint(Rng& r, double s, std::int64_t w, double otherwise) {
  const double base = -s * (1.5 + Uniform(r)) / static_cast<double>(w);
  for (int tries = 0; tries < 4000; ++tries) {
    const double candidate = base * (1.0 + (Uniform(r) - 0.5) * 0x1p-20);
    if (NearMidpoint(Ext(s) + Ext(w) * Ext(candidate))) return candidate;
  }
  return otherwise;
}

// Terms as large as the running sum or larger (w x about -1.5 to -2.5
// times the sum: the sum changes sign, its size kept), each chosen among
// up to 4000 values a few units of 2^-20 apart so that the extended sum
// lands within a few 64-bit spacings of a binary64 midpoint: there the
// chain's fused step and fl(s + fl(w x)) part, and the check must decide
// from their difference.
std::vector<double> WeightedLargeTermsNearMidpoint(Rng& r, std::int32_t n, Trial& t) {
  t.power = 1 + static_cast<int>(r() % 2);
  std::vector<double> x(static_cast<std::size_t>(n));
  double s = 0.0;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    const std::int64_t w = t.power == 1 ? n - k : std::int64_t{n - k} * (n - k);
    double v = Expo(r, -3, 3);
    if (std::fabs(s) > 1e-3 && std::fabs(s) < 1e200) v = LargeTermNearMidpoint(r, s, w, v);
    x[k] = v;
    s = AddWeighted(s, Ext(w), v);
  }
  return x;
}

// Stretches of terms about 2^-30 of the sum, where the chain goes back to
// its shorter form, between stretches of terms as large as the sum next to
// a midpoint (as above), whose first failure makes it fused again: the form
// changes between one block's chain and the next one's, run before the
// first block is checked, so that each check must take its own block's.
std::vector<double> WeightedFormChanges(Rng& r, std::int32_t n, Trial& t) {
  t.power = 1 + static_cast<int>(r() % 2);
  std::vector<double> x(static_cast<std::size_t>(n));
  double s = 0.0;
  bool large = false;
  std::int32_t left = 0;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    if (--left <= 0) {
      large = !large;
      left = static_cast<std::int32_t>(8 + r() % (large ? 40 : 120));
    }
    const std::int64_t w = t.power == 1 ? n - k : std::int64_t{n - k} * (n - k);
    const auto wd = static_cast<double>(w);
    double v = Expo(r, -3, 3);
    if (std::fabs(s) > 1e-3 && std::fabs(s) < 1e200) {
      if (!large) {
        v = s / wd * std::ldexp(1.0 + Uniform(r), -30);
      } else {
        v = LargeTermNearMidpoint(r, s, w, v);
      }
    }
    x[k] = v;
    s = AddWeighted(s, Ext(w), v);
  }
  return x;
}

double Weight(const Trial& t, std::int32_t n, std::int32_t k) {
  const double w = static_cast<double>(n - k);
  return t.power == 1 ? w : w * w;
}

// Each three-point mean within a few 64-bit spacings of a binary64
// midpoint, the values' exponents spread over 70 binades or (`spread` 8)
// close, where the full decisions' allowance is the close lanes' one.
std::vector<double> NearMidpointMeans(Rng& r, std::int32_t n, int spread) {
  std::vector<double> x(static_cast<std::size_t>(n));
  x[0] = Expo(r, 0, 0);
  if (n > 1) x[1] = Expo(r, -static_cast<int>(r() % std::min(spread, 30)), 0);
  for (std::int32_t i = 1; i + 1 < n; ++i) {
    int tries = 0;
    do {
      x[i + 1] = Expo(r, -static_cast<int>(r() % spread), 0);
    } while (!NearMidpoint(((Ext(x[i]) + Ext(x[i + 1])) + Ext(x[i - 1])) / Ext(3.0)) &&
             ++tries < 4000);
  }
  return x;
}
std::vector<double> PassNearMidpoint(Rng& r, std::int32_t n, Trial&) {
  return NearMidpointMeans(r, n, 70);
}

// Three-point sums that are exactly three times a binary64 midpoint (an
// exact tie), or a hair off one (c moved by a unit of its last place): S =
// 3 K with K odd between 2^53 and 2^54, in integers, then scaled.
std::vector<double> PassTies(Rng& r, std::int32_t n, Trial&) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i + 2 < n; i += 3) {
    for (;;) {
      const std::int64_t k = ((std::int64_t{1} << 53) + static_cast<std::int64_t>(r() >> 12)) | 1;
      const std::int64_t a = 2 * ((std::int64_t{1} << 52) + static_cast<std::int64_t>(r() >> 12));
      const std::int64_t b = static_cast<std::int64_t>(r() % 2 == 0 ? 2 : 1) *
                             ((std::int64_t{1} << 51) + static_cast<std::int64_t>(r() >> 13));
      const std::int64_t c = 3 * k - a - b;
      if (c == 0 || std::llabs(c) >= (std::int64_t{1} << 53)) continue;
      const int scale = SmallInt(r, 60) - 54;
      double cv = std::ldexp(static_cast<double>(c), scale);
      if (r() % 2 == 0) cv = Hair(cv, SmallInt(r, 2));
      // The middle value of each triple is the one whose neighbours sum
      // with it.
      x[i + 1] = std::ldexp(static_cast<double>(a), scale);
      x[i + 2] = std::ldexp(static_cast<double>(b), scale);
      x[i] = cv;
      break;
    }
  }
  for (std::int32_t i = n - n % 3; i < n; ++i) x[i] = Expo(r, -3, 3);
  return x;
}

// Close values whose sum cancels to exactly three times K = 2^p + j (p 15
// .. 57, j -3 .. 3, in integers, then scaled): exact thirds at a power of
// two and a hair either side of one, which the quick test leaves (a power
// of two yh, or an allowance wider than the spacing) and the tie test
// decides; one triple in four has c moved by a unit of its last place,
// three times K no longer. a in [2^60, 2^60.6) a multiple of 2^8, b in
// [2^52.09, 2^52.54) with b = 3 K modulo 2^8, c = 3 K - a - b (its
// magnitude in [2^59.4, 2^61), a multiple of 2^8).
std::vector<double> PassExactThirds(Rng& r, std::int32_t n, Trial&) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i + 2 < n; i += 3) {
    const std::int64_t k = (std::int64_t{1} << (36 + SmallInt(r, 21))) + SmallInt(r, 3);
    const std::int64_t a = ((std::int64_t{1} << 52) + static_cast<std::int64_t>(r() >> 13)) << 8;
    const std::int64_t base = static_cast<std::int64_t>(0x1.12p52) +
                              static_cast<std::int64_t>(r() % (std::uint64_t{3} << 49));
    const std::int64_t b = (base & ~std::int64_t{0xFF}) | ((3 * k) & 0xFF);
    const std::int64_t c = 3 * k - a - b;
    const int scale = SmallInt(r, 50) - 30;
    double cv = std::ldexp(static_cast<double>(c), scale);
    if (r() % 4 == 0) cv = Hair(cv, SmallInt(r, 1));
    x[i] = cv;
    x[i + 1] = std::ldexp(static_cast<double>(a), scale);
    x[i + 2] = std::ldexp(static_cast<double>(b), scale);
  }
  for (std::int32_t i = n - n % 3; i < n; ++i) x[i] = Expo(r, -3, 3);
  return x;
}

// Means within a few units of 2^-60 2^k of a power of two 2^k from sums
// that cancel: a near 2^(k+11..13), b = j 2^(k-40) + tau with |tau| up to
// 2^(k-51) (a + b then exact in binary64 but for tau, which the 64-bit sum
// may round either way), c = 3 2^k - fl(a + b), now and then a unit of its
// last place off. The quick test's allowance is then a third of ulp(2^k)
// and more, and the rounding of a + b moves the extended mean by as much,
// either side of the power of two.
std::vector<double> PassPowerOfTwoMeans(Rng& r, std::int32_t n, Trial&) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i + 2 < n; i += 3) {
    const int k = SmallInt(r, 40);
    const double a = Expo(r, k + 11, k + 13);
    const double b = std::ldexp(static_cast<double>(SmallInt(r, 1 << 20)), k - 40) +
                     std::ldexp(static_cast<double>(SmallInt(r, 512)), k - 60);
    double c = 3.0 * std::ldexp(1.0, k) - (a + b);
    if (r() % 4 == 0) c = Hair(c, SmallInt(r, 1));
    x[i] = c;
    x[i + 1] = a;
    x[i + 2] = b;
  }
  for (std::int32_t i = n - n % 3; i < n; ++i) x[i] = Expo(r, -3, 3);
  return x;
}

// Values whose means lie about the quick test's floor (no mean below
// 2^-948 passes it): full-precision values between 2^-962 and 2^-935, one
// in eight a near-midpoint addend to its neighbours' sum.
std::vector<double> PassAtTheFloor(Rng& r, std::int32_t n, Trial&) {
  const int scale = -960 + static_cast<int>(r() % 24);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    x[i] = i >= 2 && r() % 8 == 0 ? NearMidpointAddend(r, x[i - 1] + x[i - 2])
                                  : Expo(r, scale - 2, scale + 2);
  }
  return x;
}

// Values on a decimal grid (multiples of 10^-3 or 10^-2 below 1, scaled by
// a power of two): about one three-point mean in eleven is an exact
// binary64 midpoint; with one value in eight moved by a unit or two of its
// last place, others lie a hair off three times a midpoint.
std::vector<double> PassGrid(Rng& r, std::int32_t n, Trial&) {
  const double steps = r() % 2 == 0 ? 1000.0 : 100.0;
  const double scale = std::ldexp(1.0, SmallInt(r, 20));
  return Fill(r, n, [steps, scale](Rng& g) {
    const double v = std::round(Uniform(g) * steps) / steps * scale;
    return g() % 8 == 0 ? Hair(v, SmallInt(g, 2)) : v;
  });
}

// a + b + c cancelling to within a few units of the last place of a + b.
std::vector<double> PassCancelling(Rng& r, std::int32_t n, Trial&) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    if (i < 2 || r() % 4 == 0) {
      x[i] = Expo(r, -3, 3);
      continue;
    }
    // x[i - 1] is the middle value of the triple x[i - 2], x[i - 1], x[i].
    const double ab = x[i - 1] + x[i];
    x[i] = 0.0;
    const double s = x[i - 1] + x[i - 2];
    const double u = Ulp(s == 0.0 ? 1.0 : s);
    x[i] = -s + SmallInt(r, 6) * u * std::ldexp(1.0, -static_cast<int>(r() % 12));
    (void)ab;
  }
  return x;
}

// A difference from the last partial sum s that drives the sum of squares
// to the overflow edge: large ones while s is below 2^1020, then ones whose
// square lies a hair from what is left below the largest double (or from a
// sixteenth of it), ordinary ones once nothing is left.
double OverflowEdgeDifference(Rng& g, double s) {
  if (s < 0x1p1020) return Sign(g, std::ldexp(1.0 + Uniform(g), 507));
  const double rest = kMax - s;
  if (!(rest > 0.0)) return Expo(g, -3, 3);
  return Sign(g, Hair(std::sqrt(g() % 2 == 0 ? rest : rest / 16), SmallInt(g, 3)));
}

// Pairs (big, small) whose difference big - small = o + 2^-53 - delta lies
// below a binary64 midpoint by 0 < delta <= 2^-64, o odd in [1, 2): the
// 64-bit rounding lands on the midpoint, whose tie goes to o's even
// neighbour, the 53-bit one to o. small = (2c - 1) 2^-53 + delta is about
// c 2^-52 (c = 2^31 .. 2^39: 2^-21 .. 2^-13 of big), so the two lie beyond
// a factor 2^10 of each other by a hair of exponents: the difference test,
// not the close one, must find them. big = o + c 2^-52.
std::uint64_t FarPairC(Rng& r) {
  return (std::uint64_t{1} << 31) + r() % ((std::uint64_t{1} << 39) - (std::uint64_t{1} << 31));
}
// The big value of a pair for c, o drawn.
double FarBig(Rng& r, std::uint64_t c) {
  const std::uint64_t o =
      ((std::uint64_t{1} << 52) + r() % ((std::uint64_t{1} << 52) - (std::uint64_t{1} << 41))) | 1;
  return static_cast<double>(o + c) * 0x1p-52;
}
// The small value of a pair for c, delta drawn.
double FarSmall(Rng& r, std::uint64_t c) {
  const double s0 = static_cast<double>(2 * c - 1) * 0x1p-53;
  const auto room = static_cast<std::uint64_t>(0x1p-64 / Ulp(s0));
  return s0 + static_cast<double>(1 + r() % room) * Ulp(s0);
}
// The small value of a pair for a given big one (in [1 + 2^-12, 2)).
double FarSmallFor(Rng& r, double big) {
  std::uint64_t c = FarPairC(r);
  if ((static_cast<std::uint64_t>(big * 0x1p52) - c) % 2 == 0) ++c;
  return FarSmall(r, c);
}

// A deviation series about m built in the sum's order, each value made by
// `next` from the partial sum before it, for the first 16 .. 615 values; the
// rest equal m. Every step's rounding then shows in the sum: no later term
// grows it past the mark a wrong step leaves.
std::vector<double> DeviationSeries(Rng& r, std::int32_t n, double m,
                                    const std::function<double(Rng&, double)>& next) {
  std::vector<double> x(static_cast<std::size_t>(n), m);
  const std::int32_t made = 16 + static_cast<std::int32_t>(r() % 600);
  double s = 0.0;
  for (std::int32_t k = 0; k < n && k < made; ++k) {
    x[k] = next(r, s);
    s = AddSquaredDifference(s, x[k], m);
  }
  return x;
}

// The one of v moved by -4 .. 4 units in the last place whose square lies
// nearest to `target` above the multiple of u below it (ties: the first).
double SquareNearest(double v, double u, double target) {
  double best = v, distance = kMax;
  for (int k = -4; k <= 4; ++k) {
    const double c = Hair(v, k);
    const double p = c * c;
    const double off = std::fabs((p - u * std::floor(p / u)) - target);
    if (off < distance) {
      best = c;
      distance = off;
    }
  }
  return best;
}

// A value about the mean 0 whose square, added to the partial sum s, lands
// `offset` (in units of s's ulp) above a multiple of that ulp, the square
// 2^0 .. 2^44 ulps large: a hair from where the sum's rounding turns.
double SquareAt(Rng& r, double s, double offset) {
  if (s < 0x1p-900 || s > 0x1p1000) return Expo(r, -3, 3);
  const double u = Ulp(s);
  const double size = std::ldexp(u * (1.0 + Uniform(r)), static_cast<int>(r() % 45));
  const double p = u * std::floor(size / u) + offset * u;
  return Sign(r, SquareNearest(std::sqrt(p), u, offset * u));
}

// A change-sum series built in the sum's order, from the top down: for the
// first 16 .. 615 elements `next` makes the value and its last value from
// the partial sum before them; below them every value equals its last
// value (zero terms), so that every step's rounding shows in the sum. Half
// the trials stretch with slope 1 and intercept 0, which keeps every value.
using ChangePair = std::pair<double, double>;  // the value, its last value

std::vector<double> ChangeSeries(Rng& r, std::int32_t n, Trial& t,
                                 const std::function<ChangePair(Rng&, double)>& next) {
  t.stretch = r() % 2 == 0;
  t.map = LinearMap{1.0, 0.0};
  std::vector<double> x = Fill(r, n, [](Rng& g) { return Expo(g, -3, 3); });
  t.last = x;
  const std::int32_t made = 16 + static_cast<std::int32_t>(r() % 600);
  double s = 0.0;
  for (std::int32_t k = n - 1; k >= 0 && n - 1 - k < made; --k) {
    const ChangePair p = next(r, s);
    x[k] = p.first;
    t.last[k] = p.second;
    s = AddSquaredDifference(s, x[k], t.last[k]);
  }
  return x;
}

// A value and a last value whose difference is d exactly: d and 0, 2d and d,
// or 0 and -d.
ChangePair DifferenceOf(Rng& r, double d) {
  switch (r() % 3) {
    case 0:
      return {d, 0.0};
    case 1:
      return {2.0 * d, d};
    default:
      return {0.0, -d};
  }
}

// A change series whose differences `difference` makes from the partial sum.
std::vector<double> ChangeDifferences(Rng& r, std::int32_t n, Trial& t,
                                      const std::function<double(Rng&, double)>& difference) {
  return ChangeSeries(
      r, n, t, [&difference](Rng& g, double s) { return DifferenceOf(g, difference(g, s)); });
}

// Equal-weight sums built in the sum's order (from the last index down),
// each term made by `next` from the partial sum before it (as the plain
// loop has it), the first term by `first`.
std::vector<double> SumSeries(Rng& r, std::int32_t n, double first,
                              const std::function<double(Rng&, double)>& next) {
  std::vector<double> x(static_cast<std::size_t>(n));
  double s = 0.0;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    x[k] = k == n - 1 ? first : next(r, s);
    s = AddTerm(s, x[k]);
  }
  return x;
}

// The block test's per-term criterion: terms of a few units u of the sum's
// binade (s far above them, so that blocks keep the binade), one in 32 at
// (k + 1/2 -+ d) u from the nearest multiple k u: d = 2^-12 is the
// criterion's bound, where the 64-bit rounding lands on the midpoint and
// the tie may go to the other neighbour, d = 2^-12 +- 2^-30 and 2^-11 a
// hair inside and outside it, d = 0 an exact tie, whose side the sum's
// parity gives.
std::vector<double> StepsNextToMidpoints(Rng& r, std::int32_t n, Trial&) {
  const double first = Sign(r, std::ldexp(1.0 + Uniform(r), SmallInt(r, 30)));
  return SumSeries(r, n, first, [](Rng& g, double s) {
    const double u = Ulp(s);
    const double k = static_cast<double>(g() % 4);
    if (g() % 32 != 0) return Sign(g, (k + 0.1 + 0.3 * Uniform(g)) * u);
    static constexpr double kD[] = {0x1p-12,           0x1p-12, 0x1p-12 + 0x1p-30,
                                    0x1p-12 - 0x1p-30, 0x1p-11, 0.0};
    const double d = kD[g() % 6];
    return Sign(g, (k + 0.5 + (g() % 2 == 0 ? d : -d)) * u);
  });
}

// Partial sums descending to the binade's end nearer zero, 2^E0: steps of
// 0 to 2 u down, landing on 2^E0 exactly (or, one time in four, on 2^E0 -
// u/2, past it), then a step with a rest of either sign, whose rounding
// turns below 2^E0 where it is negative, then a jump of 20 to 200 u back
// up. The descending steps are all of a block's negative ones, so the
// block test's bound is the lowest partial sum itself. Sums of either
// sign.
std::vector<double> SumsAtBinadeEnds(Rng& r, std::int32_t n, Trial&) {
  const double edge = std::ldexp(1.0, SmallInt(r, 30));
  const double sign = r() % 2 == 0 ? 1.0 : -1.0;
  const double u = std::ldexp(edge, -52);
  return SumSeries(r, n, sign * (edge + 100.0 * u), [=](Rng& g, double s) {
    static constexpr double kRest[] = {-0.3, -0.4, 0.3, -0.2, 0.0};
    const double above = (std::fabs(s) - edge) / u;  // in units of u, exact
    if (above <= 0.0) return sign * (20.0 + g() % 180) * u;
    const double down = static_cast<double>(g() % 3);
    if (above > down) return -sign * down * u;
    // Onto the end, or half a u past it, with a rest.
    const double past = g() % 4 == 0 ? 0.5 : 0.0;
    return -sign * (above + past) * u + sign * kRest[g() % 5] * u;
  });
}

// Terms as large as half the binade's lower end: s in the binade's upper
// half, then one term in 64 of -0.625 2^E0 plus an odd multiple of u/2,
// which the rounding to the sum's spacing takes whole (its sum with 1.5
// 2^E0 lies below 2^E0): not a multiple of u; the sum brought back by
// terms of 0.3 2^E0 plus a multiple of u, terms of a few u between. Sums
// of either sign.
std::vector<double> TermsNearHalfTheBinade(Rng& r, std::int32_t n, Trial&) {
  const double b = std::ldexp(1.0, SmallInt(r, 30));
  const double sign = r() % 2 == 0 ? 1.0 : -1.0;
  const double u = std::ldexp(b, -52);
  return SumSeries(r, n, sign * 1.75 * b, [=](Rng& g, double s) {
    if (g() % 64 != 0) return Sign(g, (g() % 4 + 0.25) * u);
    if (std::fabs(s) > 1.5 * b) return -sign * (0.625 * b + (2.0 * (g() % 8) + 1.0) * 0.5 * u);
    return sign * (0.3 * b + (g() % 8) * u);
  });
}

// Partial sums growing from zero through many binades: terms of 1 to 2
// of either sign with a drift, so that the block test's tries are turned
// away while the sum is small (from the chain's unchecked partial sums,
// with the cost guard on) and pass once it has grown; one term in 48 next
// to a midpoint of the sum's spacing (within 2^-12 ulp, or an exact tie),
// so that the chain's check fails at blocks the driver stopped the chain
// after for a try, and the test fails at blocks between passing ones.
std::vector<double> SumGrowingFromZero(Rng& r, std::int32_t n, Trial&) {
  const double drift = 0.05 + 0.2 * Uniform(r);
  return SumSeries(r, n, 1.0, [drift](Rng& g, double s) {
    if (g() % 48 != 0 || s == 0.0) return Sign(g, 1.0 + Uniform(g)) + drift;
    const double d = g() % 3 == 0 ? 0.0 : Sign(g, 0x1p-12);
    return (static_cast<double>(g() % 4) + 0.5 + d) * Ulp(s);
  });
}

// A sum kernel run, half the time with a copy destination (t.in_place
// chooses): the sum, then the copy, which must hold every value's bits.
template <class Run>
std::vector<double> SumWithCopy(const Trial& t, Run run) {
  if (!t.in_place) return {run(nullptr)};
  std::vector<double> copy(t.x.size(), FromBits(0x7FF4DEADBEEF0000u));
  std::vector<double> out{run(copy.data())};
  EXPECT_TRUE(SameBits(copy, t.x)) << "the copy the sum writes";
  out.insert(out.end(), copy.begin(), copy.end());
  return out;
}

const std::vector<KernelCase>& KernelCases() {
  static const std::vector<KernelCase> cases = {
      {"equal-weight sum",
       [](Rng&, Trial&) {},
       {{"near midpoint", SumNearMidpoint},
        {"partial sums crossing binades",
         [](Rng& r, std::int32_t n, Trial&) {
           std::vector<double> x(static_cast<std::size_t>(n));
           double s = 0.0;
           for (std::int32_t k = n - 1; k >= 0; --k) {
             const double p = Sign(r, std::ldexp(1.0, SmallInt(r, 4)));
             x[k] = Hair(p - s, SmallInt(r, 3));
             s = AddTerm(s, x[k]);
           }
           return x;
         }},
        {"partial sums at the normal range's edge",
         [](Rng& r, std::int32_t n, Trial&) {
           return Fill(r, n, [](Rng& g) { return Expo(g, -962, -955); });
         }},
        {"partial sums at the overflow edge",
         [](Rng& r, std::int32_t n, Trial&) {
           return Fill(r, n, [](Rng& g) { return Hair(Sign(g, 0x1p1022), SmallInt(g, 4)); });
         }},
        {"failing stretches",
         [](Rng& r, std::int32_t n, Trial&) {
           std::vector<double> near = SumNearMidpoint(r, n, *std::make_unique<Trial>());
           return Stretches(r, n, [&near](Rng&, std::int32_t k) { return near[k]; });
         }},
        // The block test, at each of its assumptions.
        {"block steps next to a midpoint", StepsNextToMidpoints},
        {"block sums at the binade's ends", SumsAtBinadeEnds},
        {"block terms near half the binade", TermsNearHalfTheBinade},
        {"block tries as the sum grows from zero", SumGrowingFromZero},
        {"block sums at 2^-900, signs changing",
         [](Rng& r, std::int32_t n, Trial&) {
           return Fill(r, n, [](Rng& g) {
             return Sign(g, Hair(std::ldexp(1.0, -900 - static_cast<int>(g() % 3)),
                                 SmallInt(g, 2)));
           });
         }}},
       [](const fast::Kernels& k) { return k.sum_down != PlainTable().sum_down; },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         return SumWithCopy(t, [&](double* copy) {
           return k.sum_down(t.x.data(), static_cast<std::int32_t>(t.x.size()), copy, exact);
         });
       }},

      {"weighted sums",
       [](Rng& r, Trial& t) { t.power = 1 + static_cast<int>(r() % 2); },
       {{"near midpoint", WeightedNearMidpoint},
        {"terms as large as the sum, near midpoint", WeightedLargeTermsNearMidpoint},
        {"the chain's form changing between blocks", WeightedFormChanges},
        {"products at the decided range's edges",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.power = 1 + static_cast<int>(r() % 2);
           std::vector<double> x(static_cast<std::size_t>(n));
           for (std::int32_t k = 0; k < n; ++k) {
             x[k] = r() % 2 == 0 ? AtTermEdge(r, Weight(t, n, k)) : Expo(r, -3, 3);
           }
           return x;
         }},
        {"products just below a power of two",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.power = 1 + static_cast<int>(r() % 2);
           std::vector<double> x(static_cast<std::size_t>(n));
           for (std::int32_t k = 0; k < n; ++k) {
             x[k] =
                 Hair(Sign(r, std::ldexp(1.0, SmallInt(r, 8)) / Weight(t, n, k)), SmallInt(r, 2));
           }
           return x;
         }},
        {"tiny terms",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.power = 1 + static_cast<int>(r() % 2);
           return Fill(r, n, [](Rng& g) { return Expo(g, -1010, -990); });
         }},
        {"failing stretches",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.power = 1 + static_cast<int>(r() % 2);
           return Stretches(r, n, [](Rng& g, std::int32_t) { return Expo(g, -1010, -990); });
         }}},
       [](const fast::Kernels& k) { return k.weighted_sum_down != PlainTable().weighted_sum_down; },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         return SumWithCopy(t, [&](double* copy) {
           return k.weighted_sum_down(t.x.data(), static_cast<std::int32_t>(t.x.size()), t.power,
                                      copy, exact);
         });
       }},

      {"deviation sum",
       CompleteStatistics,
       {{"near midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           std::vector<double> x(static_cast<std::size_t>(n));
           if (r() % 2 == 0) {
             // Every difference from the mean next to a midpoint.
             t.m = 0x1p-53 - std::ldexp(1.0 + Uniform(r), -66 - static_cast<int>(r() % 3));
             for (double& v : x) v = 1.0 + Uniform(r);
             return x;
           }
           t.m = 0.0;
           double s = 0.0;
           for (std::int32_t k = 0; k < n; ++k) {
             x[k] = r() % 2 == 0 ? std::sqrt(std::fabs(NearMidpointAddend(r, s))) : Expo(r, -3, 3);
             s = AddSquaredDifference(s, x[k], t.m);
           }
           return x;
         }},
        {"differences at the close boundary",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = Expo(r, -3, 3);
           const double m = t.m;
           return Fill(r, n, [m](Rng& g) {
             const double edge = g() % 2 == 0 ? 0x1p10 : 0x1p-10;
             return Hair(Sign(g, m * edge), SmallInt(g, 2));
           });
         }},
        {"squares at the decided range's edges",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = r() % 2 == 0 ? 0.0 : Expo(r, -460, -440);
           const double m = t.m;
           return Fill(r, n, [m](Rng& g) {
             const double d = g() % 2 == 0 ? std::sqrt(0x1p-900) : std::sqrt(0x1p1000);
             return m + Hair(Sign(g, d), SmallInt(g, 3));
           });
         }},
        {"tiny differences",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = Expo(r, -1005, -995);
           return Fill(r, n, [](Rng& g) { return Expo(g, -1010, -990); });
         }},
        {"failing stretches",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = 0.0;
           return Stretches(r, n, [](Rng& g, std::int32_t) { return Expo(g, -530, -500); });
         }},
        // The whole-block test: each step's error plus its term's 64-bit
        // rounding at the threshold, large terms next to a midpoint (one
        // value in eight, so that the others let the block be tested),
        // partial sums leaving the block's binade or the normal range,
        // differences at the threshold and at exact ties.
        {"steps at the block test's threshold",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = 0.0;
           return DeviationSeries(r, n, t.m, [](Rng& g, double s) {
             if (g() % 8 != 0) return SquareAt(g, s, 0.1 + 0.3 * Uniform(g));
             const double off = 0.5 - 0x1p-11 + SmallInt(g, 4) * 0x1p-15;
             return SquareAt(g, s, g() % 2 == 0 ? off : 1.0 - off);
           });
         }},
        // The lanes' rounding test: steps whose rest lies a hair inside
        // and outside the test's bound (1/2 - 2^-10 ulp, 1/4 - 2^-11 ulp
        // below a power of two) and the true bound (1/2 - 2^-12 ulp, 1/4 -
        // 2^-13 ulp), on either side of the partial sum.
        {"steps at the lanes' rounding bounds",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = 0.0;
           return DeviationSeries(r, n, t.m, [](Rng& g, double s) {
             if (g() % 4 != 0) return SquareAt(g, s, 0.1 + 0.3 * Uniform(g));
             static constexpr double kBounds[] = {0.5 - 0x1p-10, 0.5 - 0x1p-12, 0.25 - 0x1p-11,
                                                  0.25 - 0x1p-13};
             const double off = kBounds[g() % 4] + SmallInt(g, 4) * 0x1p-16;
             return SquareAt(g, s, g() % 2 == 0 ? off : 1.0 - off);
           });
         }},
        {"large terms next to a midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = 0.0;
           return DeviationSeries(r, n, t.m, [](Rng& g, double s) {
             if (g() % 8 != 0) return SquareAt(g, s, 0.1 + 0.3 * Uniform(g));
             return SquareAt(g, s, 0.5 + SmallInt(g, 6) * 0x1p-12);
           });
         }},
        {"partial sums reaching a power of two",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = r() % 2 == 0 ? 0.0 : Expo(r, -3, 0);
           const double m = t.m;
           return DeviationSeries(r, n, m, [m](Rng& g, double s) {
             if (s < 0x1p-900 || s > 0x1p1000) return Expo(g, -3, 3);
             int e = 0;
             std::frexp(s, &e);
             const double rest = std::ldexp(1.0, e + static_cast<int>(g() % 2)) - s;
             return m + Sign(g, Hair(std::sqrt(rest), SmallInt(g, 3)));
           });
         }},
        {"partial sums at 2^-900",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = r() % 2 == 0 ? 0.0 : Expo(r, -470, -460);
           const double m = t.m;
           return Fill(r, n, [m](Rng& g) {
             const double d = std::ldexp(1.0 + Uniform(g), -452 - static_cast<int>(g() % 4));
             return m + Sign(g, Hair(d, SmallInt(g, 2)));
           });
         }},
        {"partial sums at the overflow edge",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = 0.0;
           return DeviationSeries(r, n, t.m, OverflowEdgeDifference);
         }},
        {"squares of subnormal size among ordinary ones",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = r() % 2 == 0 ? 0.0 : Expo(r, -1074, -1000);
           return Fill(r, n, [](Rng& g) {
             return g() % 4 == 0 ? Expo(g, -560, -520) : Expo(g, -3, 3);
           });
         }},
        {"every difference next to a midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           // |m| a hair from ulp(x) / 2, every x of the parity whose tie
           // goes the other way: each d = R(x - m) differs from fl(x - m),
           // and all in the same direction.
           const int scale = SmallInt(r, 40);
           const int hair = r() % 2 == 0 ? -1 - static_cast<int>(r() % 2) : 1 + static_cast<int>(r() % 2);
           t.m = Sign(r, Hair(std::ldexp(0x1p-53, scale), hair));
           const std::uint64_t parity = hair < 0 ? 1 : 0;
           const double m = t.m;
           return DeviationSeries(r, n, m, [scale, parity, m](Rng& g, double) {
             const double v = std::ldexp(1.0 + Uniform(g), scale);
             return std::copysign(FromBits((Bits(v) & ~std::uint64_t{1}) | parity), m);
           });
         }},
        // Values beyond a factor 2^10 of the mean (a hair of exponents,
        // either side) with their differences from the mean next to a
        // midpoint, among values a few ulp from the mean: blocks the
        // whole-block test takes but for those values, whose differences only
        // the difference test decides.
        {"a far difference next to a midpoint among close ones",
         [](Rng& r, std::int32_t n, Trial& t) {
           const int scale = SmallInt(r, 30);
           const double sign = r() % 2 == 0 ? 1.0 : -1.0;
           const bool small_mean = r() % 2 == 0;
           const std::uint64_t c = FarPairC(r);
           const double mean = small_mean ? FarSmall(r, c) : FarBig(r, c);
           const double m = std::ldexp(sign * mean, scale);
           t.m = m;
           // Sparse (one in 32 of the first values, the rest m: each wrong
           // step shows while the sum is small) or dense (one in four
           // throughout: the wrong steps add up past the sum's rounding).
           const auto value = [=](Rng& g, std::uint64_t one_in) {
             if (g() % one_in != 0) return Hair(m, SmallInt(g, 3));
             return std::ldexp(sign * (small_mean ? FarBig(g, c) : FarSmallFor(g, mean)), scale);
           };
           if (r() % 2 == 0) return Fill(r, n, [=](Rng& g) { return value(g, 4); });
           return DeviationSeries(r, n, m, [=](Rng& g, double) { return value(g, 32); });
          }},
        // The batch lanes' tile test: means a hair either side of the sizes
        // it takes (2^-396 and 2^1000 in magnitude, or 0), values equal to
        // the mean, a hair either side of a factor 2^10 from it and of
        // 2^-450 about a mean of 0, zeros, and ordinary ones.
        {"means and values at the tile test's bounds",
         [](Rng& r, std::int32_t n, Trial& t) {
           static constexpr double kMeans[] = {0x1p-396, 0x1p1000, 0.0, 1.0};
           t.m = Sign(r, Hair(kMeans[r() % 4], SmallInt(r, 2)));
           const double m = t.m;
           return Fill(r, n, [m](Rng& g) {
             switch (g() % 5) {
               case 0:
                 return m;
               case 1:
                 return Sign(g, Hair(std::fabs(m) * (g() % 2 == 0 ? 0x1p10 : 0x1p-10), SmallInt(g, 2)));
               case 2:
                 return m == 0.0 ? Sign(g, Hair(0x1p-450, SmallInt(g, 2))) : m * (1.0 + Uniform(g));
               case 3:
                 return 0.0;
               default:
                 return m == 0.0 ? Expo(g, -3, 3) : m * (0.5 + Uniform(g)) + Expo(g, -3, 0) * 0x1p-20 * m;
             }
           });
         }},
        {"differences at the block test's edges",
         [](Rng& r, std::int32_t n, Trial& t) {
           // x - m with |m| at (1 - 2^-10) ulp(x) / 2, ulp(x) / 2 (an
           // exact tie), a quarter ulp below a power of two x, and (1 -
           // 2^-11) ulp(x) / 2, where the 64-bit rounding of the difference
           // turns to the midpoint (a tie at 64 bits) and the 53-bit one to
           // x's even neighbour.
           const int scale = SmallInt(r, 40);
           const double edges[] = {0x1p-53 - 0x1p-63, 0x1p-53, 0x1p-54, 0x1p-54 - 0x1p-64,
                                   0x1p-53 - 0x1p-64};
           t.m = Sign(r, Hair(std::ldexp(edges[r() % 5], scale), SmallInt(r, 2)));
           return DeviationSeries(r, n, t.m, [scale](Rng& g, double) {
             const double v = g() % 4 == 0 ? 1.0 : 1.0 + Uniform(g);
             return Sign(g, std::ldexp(v, scale));
           });
         }},
        // The block test's allowance for a difference next to a midpoint:
        // every d = R(x - m) an ulp from fl(x - m), all in one direction (as
        // in "every difference next to a midpoint"), and each fl(x - m)^2
        // placed against the partial sum's ulp u: one in four a hair either
        // side of the bound the allowance leaves (u (1/2 - 2^-11) less 2^-50
        // of the term, the terms 2^43 .. 2^49 u large), where d^2 and the
        // binary64 square round the sum differently; the others well inside.
        {"wrong differences' squares at the block test's threshold",
         [](Rng& r, std::int32_t n, Trial& t) {
           const int scale = SmallInt(r, 40);
           const int hair = r() % 2 == 0 ? -1 : 1;
           t.m = Sign(r, Hair(std::ldexp(0x1p-53, scale), hair));
           const std::uint64_t parity = hair < 0 ? 1 : 0;
           const double m = t.m;
           return DeviationSeries(r, n, m, [scale, parity, m](Rng& g, double s) {
             const double v = std::ldexp(1.0 + Uniform(g), scale);
             const double x0 = std::copysign(FromBits((Bits(v) & ~std::uint64_t{1}) | parity), m);
             if (s < 0x1p-900) return x0;
             const double u = Ulp(s);
             double off = 0.1 + 0.3 * Uniform(g);
             if (g() % 4 == 0) {
               const double ph = (x0 - m) * (x0 - m);
               off = 0.5 - 0x1p-11 - ph * 0x1p-50 / u + SmallInt(g, 8) * 0x1p-12;
             }
             if (g() % 2 == 0) off = 1.0 - off;
             double best = x0, distance = kMax;
             for (int k = -16; k <= 16; k += 2) {
               const double c = Hair(x0, k);
               const double d = c - m;
               const double p = d * d;
               const double at = std::fabs((p - u * std::floor(p / u)) / u - off);
               if (at < distance) {
                 best = c;
                 distance = at;
               }
             }
             return best;
           });
         }}},
       [](const fast::Kernels& k) { return k.deviation_sum != PlainTable().deviation_sum; },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         return std::vector<double>{
             k.deviation_sum(t.x.data(), static_cast<std::int32_t>(t.x.size()), t.m, exact)};
       }},

      {"quotient sweep",
       CompleteStatistics,
       {{"near midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = Expo(r, -40, 0);
           t.dev = std::fabs(Expo(r, -4, 4));
           std::vector<double> x(static_cast<std::size_t>(n));
           for (double& v : x) {
             int tries = 0;
             do {
               v = Expo(r, -2, 2);
             } while (!NearMidpoint((Ext(v) - Ext(t.m)) / Ext(t.dev)) && ++tries < 4000);
           }
           return x;
         }},
        // Values a hair inside and outside a factor 2^10 of the mean, where
        // the difference stops being exact in 64 bits, each quotient near a
        // midpoint of its own.
        {"differences at the close boundary",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = Expo(r, -3, 3);
           t.dev = std::fabs(Expo(r, -2, 2));
           const double m = t.m, dev = t.dev;
           return Fill(r, n, [m, dev](Rng& g) {
             const double edge = g() % 2 == 0 ? 0x1p10 : 0x1p-10;
             double v = 0.0;
             int tries = 0;
             do {
               v = Hair(Sign(g, m * edge), SmallInt(g, 40));
             } while (!NearMidpoint((Ext(v) - Ext(m)) / Ext(dev)) && ++tries < 200);
             return v;
           });
         }},
        {"deviations at the decided range's edges",
         [](Rng& r, std::int32_t n, Trial& t) {
           const int e = r() % 2 == 0 ? -900 : 900;
           t.dev = Hair(std::ldexp(1.0, e), SmallInt(r, 2));
           t.m = 0.0;
           const double dev = t.dev;
           return Fill(r, n, [dev](Rng& g) { return dev * Expo(g, -3, 3); });
         }},
        {"differences just below a power of two",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = Expo(r, -3, 3);
           t.dev = std::fabs(Expo(r, -2, 2));
           const double m = t.m;
           return Fill(r, n, [m](Rng& g) {
             return Hair(m + Sign(g, std::ldexp(1.0, SmallInt(g, 6))), SmallInt(g, 2));
           });
         }},
        {"quotients at the decided range's edges",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = 0.0;
           t.dev = std::ldexp(1.0 + Uniform(r), r() % 2 == 0 ? 450 : -450);
           const double dev = t.dev;
           return Fill(r, n, [dev](Rng& g) {
             const double q = g() % 2 == 0 ? 0x1p900 : 0x1p-900;
             return Hair(Sign(g, q * dev), SmallInt(g, 2));
           });
         }},
        // The range the deviation sets for |x - m| (2^-899 |dev| .. 2^899
        // |dev| within 2^-900 .. 2^1000), a hair inside and outside, and
        // quotients below it (subnormal ones included) about a deviation
        // that is no power of two, near their midpoints; the means a hair
        // either side of where every close difference lies in that range.
        {"differences at the range the deviation sets",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.dev = std::ldexp(1.0 + Uniform(r), static_cast<int>(r() % 115) - 4);
           const double low = std::max(0x1p-900, t.dev * 0x1p-899);
           const double high = std::min(0x1p1000, t.dev * 0x1p899);
           const int which = static_cast<int>(r() % 3);
           t.m = which == 0 ? 0.0 : Hair(which == 1 ? low * 0x1p63 : high / 1026.0, SmallInt(r, 2));
           const double m = t.m, dev = t.dev;
           return Fill(r, n, [=](Rng& g) {
             switch (g() % 4) {
               case 0:
                 return m + Hair(Sign(g, low), SmallInt(g, 3));
               case 1:
                 return m + Hair(Sign(g, high), SmallInt(g, 3));
               case 2:
                 return Sign(g, dev * Expo(g, -1074, -1010));
               default:
                 return m == 0.0 ? Sign(g, Expo(g, -1000, 900)) : m * (1.0 + (Uniform(g) - 0.5) * 0x1p-20);
             }
           });
         }},
        // x a power of two 2^E and a small mean m = (2k + 1) 2^(E - 64):
        // fl(x - m) = 2^E, while x - m lies in the binade below, exact at its
        // 64-bit spacing, half that of 2^E's binade; the quotient near a
        // midpoint.
        {"differences rounding up to a power of two",
         [](Rng& r, std::int32_t n, Trial& t) {
           const int e = SmallInt(r, 20);
           t.m = std::ldexp(static_cast<double>(2 * (r() % 512) + 1), e - 64);
           const double x = std::ldexp(1.0, e);
           int tries = 0;
           do {
             t.dev = std::fabs(Expo(r, -2, 2));
           } while (!NearMidpoint((Ext(x) - Ext(t.m)) / Ext(t.dev)) && ++tries < 4000);
           return Fill(r, n, [x](Rng& g) { return g() % 4 == 0 ? Expo(g, -2, 2) : x; });
         }},
        {"values equal to the mean",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = r() % 3 == 0 ? Sign(r, 0.0) : Expo(r, -3, 3);
           t.dev = Sign(r, std::fabs(Expo(r, -2, 2)));
           const double m = t.m;
           return Fill(r, n, [m](Rng& g) {
             return g() % 2 == 0 ? (m == 0.0 ? Sign(g, 0.0) : m) : Expo(g, -3, 3);
           });
         }},
        {"failing stretches",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.m = 0.0;
           t.dev = 1.0;
           return Stretches(r, n, [](Rng& g, std::int32_t) { return Expo(g, -1070, -1000); });
         }}},
       [](const fast::Kernels& k) { return k.quotients != PlainTable().quotients; },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         const auto n = static_cast<std::int32_t>(t.x.size());
         std::vector<double> values = t.x;
         std::vector<double> dest(t.x.size(), FromBits(0x7FF4DEADBEEF0000u));
         k.quotients(values.data(), t.in_place ? values.data() : dest.data(), n, t.m, t.dev, exact);
         return t.in_place ? values : dest;
       }},

      {"three-point pass with its scan",
       [](Rng&, Trial&) {},
       {{"near midpoint", PassNearMidpoint},
        {"exact ties and near ties", PassTies},
        {"cancelling sums", PassCancelling},
        {"sampled period-3 sinusoids",
         [](Rng& r, std::int32_t n, Trial&) {
           return PeriodThree(n, std::ldexp(1.0 + Uniform(r), SmallInt(r, 20)), Uniform(r) * 6.3);
         }},
        {"exponents at the close boundary",
         [](Rng& r, std::int32_t n, Trial&) {
           std::vector<double> x(static_cast<std::size_t>(n));
           const double base = Expo(r, -3, 3);
           for (std::int32_t k = 0; k < n; ++k) {
             x[k] = k % 2 == 0 ? Hair(base, SmallInt(r, 2))
                               : Hair(Sign(r, base * 512.0), SmallInt(r, 2));
           }
           return x;
         }},
        {"sums at the decided range's edges",
         [](Rng& r, std::int32_t n, Trial&) {
           const double edge = r() % 2 == 0 ? 0x1p1020 / 3.0 : 0x1p-900;
           return Fill(r, n, [edge](Rng& g) { return Hair(edge, SmallInt(g, 3)); });
         }},
        {"exact zeros",
         [](Rng& r, std::int32_t n, Trial&) {
           std::vector<double> x(static_cast<std::size_t>(n));
           for (std::int32_t k = 0; k < n; ++k) {
             x[k] = r() % 3 == 0 ? Sign(r, 0.0) : (k > 0 ? -x[k - 1] : 1.0);
           }
           return x;
         }},
        {"failing stretches",
         [](Rng& r, std::int32_t n, Trial&) {
           return Stretches(r, n, [](Rng& g, std::int32_t) {
             return g() % 2 == 0 ? FromBits(g() & 0x000FFFFFFFFFFFFFu) : Expo(g, -1070, -1000);
           });
         }},
        {"decimal grid: exact midpoints and a hair off them", PassGrid},
        {"means a hair from powers of two, from cancelling sums", PassPowerOfTwoMeans},
        {"exact thirds at powers of two and a hair off them", PassExactThirds},
        {"means about the quick test's floor", PassAtTheFloor},
        {"near midpoint, exponents close",
         [](Rng& r, std::int32_t n, Trial&) { return NearMidpointMeans(r, n, 8); }}},
       [](const fast::Kernels& k) { return k.pass != PlainTable().pass; },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         const auto n = static_cast<std::int32_t>(t.x.size());
         if (n < 3) return std::vector<double>{};
         std::vector<double> values = t.x;
         std::vector<double> dest(t.x.size(), FromBits(0x7FF4DEADBEEF0000u));
         ValueRange found;
         k.pass(values.data(), t.in_place ? values.data() : dest.data(), n, &found, exact);
         std::vector<double> out = t.in_place ? values : dest;
         out.push_back(found.lo);
         out.push_back(found.hi);
         return out;
       }},

      {"range scans",
       [](Rng& r, Trial& t) { t.ascending = r() % 2 == 0; },
       {{"zero extremes",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.ascending = r() % 2 == 0;
           const double sign = r() % 2 == 0 ? 1.0 : -1.0;
           return Fill(r, n, [sign](Rng& g) {
             return g() % 16 == 0 ? Sign(g, 0.0) : sign * std::fabs(Expo(g, -3, 3));
           });
         }},
        {"a NaN anywhere",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.ascending = r() % 2 == 0;
           std::vector<double> x = Fill(r, n, [](Rng& g) { return Expo(g, -3, 3); });
           x[static_cast<std::size_t>(r() % static_cast<std::uint64_t>(n))] = testing::kQuietNaN;
           return x;
         }},
        {"values at the scan's starting bounds",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.ascending = r() % 2 == 0;
           return Fill(r, n, [](Rng& g) { return Hair(Sign(g, 1e90), SmallInt(g, 1)); });
         }}},
       [](const fast::Kernels& k) { return k.scan != PlainTable().scan; },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         ValueRange found;
         k.scan(t.x.data(), static_cast<std::int32_t>(t.x.size()), t.ascending, found, exact);
         return std::vector<double>{found.lo, found.hi};
       }},

      {"stretch and change sum",
       CompleteLast,
       {{"near midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.stretch = false;
           t.last.resize(static_cast<std::size_t>(n));
           std::vector<double> x(static_cast<std::size_t>(n));
           double s = 0.0;
           for (std::int32_t k = n - 1; k >= 0; --k) {
             t.last[k] = 1.0 + Uniform(r);
             const double d = r() % 2 == 0
                                  ? std::sqrt(std::fabs(NearMidpointAddend(r, s)))
                                  : std::ldexp(1.0 + Uniform(r), -53 - static_cast<int>(r() % 3));
             x[k] = t.last[k] + d;
             s = AddSquaredDifference(s, x[k], t.last[k]);
           }
           return x;
         }},
        {"a NaN or an infinity in a pass",
         [](Rng& r, std::int32_t n, Trial& t) {
           std::vector<double> x = Fill(r, n, [](Rng& g) { return Expo(g, -3, 3); });
           x[static_cast<std::size_t>(r() % static_cast<std::uint64_t>(n))] =
               r() % 2 == 0 ? testing::kQuietNaN : testing::kInf;
           CompleteLast(r, t);
           t.stretch = false;
           t.last = x;
           for (double& v : t.last) v = Hair(v, SmallInt(r, 1000));
           return x;
         }},
        {"differences at the close boundary",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.stretch = false;
           t.last = Fill(r, n, [](Rng& g) { return Expo(g, -3, 3); });
           std::vector<double> x(static_cast<std::size_t>(n));
           for (std::int32_t k = 0; k < n; ++k) {
             const double edge = r() % 2 == 0 ? 0x1p10 : 0x1p-10;
             x[k] = Hair(t.last[k] * edge, SmallInt(r, 2));
           }
           return x;
         }},
        // The block test with a last value per element, as for the
        // deviation's sum: steps at the threshold, large terms next to a
        // midpoint, partial sums leaving the binade or the normal range,
        // differences next to a midpoint and at the test's edges.
        {"steps at the block test's threshold",
         [](Rng& r, std::int32_t n, Trial& t) {
           return ChangeDifferences(r, n, t, [](Rng& g, double s) {
             if (g() % 8 != 0) return SquareAt(g, s, 0.1 + 0.3 * Uniform(g));
             const double off = 0.5 - 0x1p-11 + SmallInt(g, 4) * 0x1p-15;
             return SquareAt(g, s, g() % 2 == 0 ? off : 1.0 - off);
           });
         }},
        {"large terms next to a midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           return ChangeDifferences(r, n, t, [](Rng& g, double s) {
             if (g() % 8 != 0) return SquareAt(g, s, 0.1 + 0.3 * Uniform(g));
             return SquareAt(g, s, 0.5 + SmallInt(g, 6) * 0x1p-12);
           });
         }},
        {"partial sums reaching a power of two",
         [](Rng& r, std::int32_t n, Trial& t) {
           return ChangeDifferences(r, n, t, [](Rng& g, double s) {
             if (s < 0x1p-900 || s > 0x1p1000) return Expo(g, -3, 3);
             int e = 0;
             std::frexp(s, &e);
             const double rest = std::ldexp(1.0, e + static_cast<int>(g() % 2)) - s;
             return Sign(g, Hair(std::sqrt(rest), SmallInt(g, 3)));
           });
         }},
        {"partial sums at 2^-900",
         [](Rng& r, std::int32_t n, Trial& t) {
           return ChangeDifferences(r, n, t, [](Rng& g, double) {
             const double d = std::ldexp(1.0 + Uniform(g), -452 - static_cast<int>(g() % 4));
             return Sign(g, Hair(d, SmallInt(g, 2)));
           });
         }},
        {"sparse differences a hair about 2^-450",
         [](Rng& r, std::int32_t n, Trial& t) {
           // One difference in about eight whose square lies a hair either
           // side of 2^-900 (or is zero), among ordinary ones: the blocks'
           // test for tiny differences at its edge, with sums that are not.
           return ChangeDifferences(r, n, t, [](Rng& g, double) {
             if (g() % 8 != 0) return Expo(g, -3, 3);
             if (g() % 16 == 0) return 0.0;
             return Sign(g, Hair(0x1p-450, SmallInt(g, 2)));
           });
         }},
        {"partial sums at the overflow edge",
         [](Rng& r, std::int32_t n, Trial& t) {
           return ChangeDifferences(r, n, t, OverflowEdgeDifference);
         }},
        {"every difference next to a midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           // Each last value a hair from ulp(x) / 2, x of the parity whose
           // tie goes the other way, so that R(x - b) differs from fl(x -
           // b); the hair and the sign drawn per element.
           const int scale = SmallInt(r, 40);
           return ChangeSeries(r, n, t, [scale](Rng& g, double) {
             const int hair = g() % 2 == 0 ? -1 - static_cast<int>(g() % 2)
                                           : 1 + static_cast<int>(g() % 2);
             const double b = Sign(g, Hair(std::ldexp(0x1p-53, scale), hair));
             const std::uint64_t parity = hair < 0 ? 1 : 0;
             const double v = std::ldexp(1.0 + Uniform(g), scale);
             return ChangePair{std::copysign(FromBits((Bits(v) & ~std::uint64_t{1}) | parity), b),
                               b};
           });
         }},
        {"differences at the block test's edges",
         [](Rng& r, std::int32_t n, Trial& t) {
           // x - b with |b| at (1 - 2^-10) ulp(x) / 2, ulp(x) / 2 (an exact
           // tie), a quarter ulp below a power of two x, and (1 - 2^-11)
           // ulp(x) / 2, where the difference's two roundings part.
           const int scale = SmallInt(r, 40);
           return ChangeSeries(r, n, t, [scale](Rng& g, double) {
             const double edges[] = {0x1p-53 - 0x1p-63, 0x1p-53, 0x1p-54, 0x1p-54 - 0x1p-64,
                                     0x1p-53 - 0x1p-64};
             const double b = Sign(g, Hair(std::ldexp(edges[g() % 5], scale), SmallInt(g, 2)));
             const double v = g() % 4 == 0 ? 1.0 : 1.0 + Uniform(g);
             return ChangePair{Sign(g, std::ldexp(v, scale)), b};
           });
         }},
        // The stretch in the lanes: s v + c a hair from a binary64
        // midpoint, where the product's 64-bit rounding decides (s = 1 +
        // 2^-k, v's low bits placing s v + c at (1/2 + h 2^-k) ulp); c
        // cancelling s v; results, slopes and intercepts at the decided
        // range's edges.
        {"stretched values next to a midpoint",
         [](Rng& r, std::int32_t n, Trial& t) {
           const int k = 12 + static_cast<int>(r() % 20);
           t.stretch = true;
           t.map = LinearMap{Sign(r, 1.0 + std::ldexp(1.0, -k)),
                             r() % 3 == 0 ? 0.0 : Sign(r, std::ldexp(1.0, -1 - static_cast<int>(r() % 40)))};
           t.last = Fill(r, n, [](Rng& g) { return Expo(g, -1, 1); });
           const int scale = SmallInt(r, 30);
           return Fill(r, n, [k, scale](Rng& g) {
             // The hair: 1 to 3 units of 2^-k ulp, times 1 to 2^(k - 9).
             const int hair = SmallInt(g, 3) * (1 << (g() % (k - 8)));
             const std::uint64_t low = (std::uint64_t{1} << (k - 1)) + static_cast<std::uint64_t>(hair);
             const std::uint64_t m = ((g() >> 12) & ~((std::uint64_t{1} << k) - 1)) | low;
             const double v = FromBits(0x3FF0000000000000u | (m & 0x000FFFFFFFFFFFFFu));
             return Sign(g, std::ldexp(v, scale));
           });
         }},
        // The same edge where it shows: one difference in 16 rounded twice
        // to x's even neighbour, x about a quarter of the partial sum's
        // root, the others zero, so that the block keeps the sum in its
        // binade and the square of the wrong difference turns the sum's
        // rounding.
        {"a difference's two roundings parting inside a block",
         [](Rng& r, std::int32_t n, Trial& t) {
           return ChangeSeries(r, n, t, [](Rng& g, double s) {
             const double v = Expo(g, -3, 3);
             if (s >= 0x1p-800 && s <= 0x1p800 && g() % 16 != 0) return ChangePair{v, v};
             const int scale = s >= 0x1p-800 && s <= 0x1p800 ? std::ilogb(s) / 2 - 2 : 0;
             const double b = Sign(g, Hair(std::ldexp(0x1p-53 - 0x1p-64, scale), SmallInt(g, 2)));
             return ChangePair{Sign(g, std::ldexp(1.0 + Uniform(g), scale)), b};
           });
         }},
        // Any slope and intercept (the intercept far above the product,
        // far below it, or cancelling it; slopes of either sign), each value
        // chosen so that the extended result lies within a few 64-bit
        // spacings of a binary64 midpoint, where the product's own 64-bit
        // rounding and the sum's can each turn the final one.
        {"stretched values next to a midpoint, any map",
         [](Rng& r, std::int32_t n, Trial& t) {
           const double slope = Expo(r, -8, 8);
           const double v_scale = Expo(r, -8, 8);
           const double product = std::fabs(slope * v_scale);
           double intercept = 0.0;
           switch (r() % 3) {
             case 0:
               intercept = Sign(r, product * std::ldexp(1.0, 1 + static_cast<int>(r() % 40)));
               break;
             case 1:
               intercept = Sign(r, product * std::ldexp(1.0, -1 - static_cast<int>(r() % 60)));
               break;
             default:
               intercept = -(slope * v_scale) * (1.0 + SmallInt(r, 1000) * 0x1p-30);
               break;
           }
           t.stretch = true;
           t.map = LinearMap{slope, intercept};
           t.last = Fill(r, n, [](Rng& g) { return Expo(g, -1, 1); });
           return Fill(r, n, [slope, intercept, v_scale](Rng& g) {
             double v = v_scale;
             for (int tries = 0; tries < 2000; ++tries) {
               v = Sign(g, std::fabs(v_scale) * (1.0 + Uniform(g)));
               if (NearMidpoint((Ext(slope) * Ext(v)) + Ext(intercept))) break;
             }
             return v;
           });
         }},
        {"a stretch cancelling to about zero",
         [](Rng& r, std::int32_t n, Trial& t) {
           const double v0 = Expo(r, -3, 3);
           const double slope = Expo(r, -2, 2);
           t.stretch = true;
           t.map = LinearMap{slope, -(slope * v0)};
           t.last = Fill(r, n, [](Rng& g) { return Expo(g, -60, 0); });
           return Fill(r, n, [v0](Rng& g) {
             return g() % 4 == 0 ? Expo(g, -3, 3) : Hair(v0, SmallInt(g, 60));
           });
         }},
        {"stretches at the decided range's edges",
         [](Rng& r, std::int32_t n, Trial& t) {
           t.stretch = true;
           t.last = Fill(r, n, [](Rng& g) { return Expo(g, -3, 3); });
           switch (r() % 3) {
             case 0: {
               // Results at 2^-900 and 2^1000.
               t.map = LinearMap{Hair(1.0, SmallInt(r, 2)), 0.0};
               return Fill(r, n, [](Rng& g) {
                 return Hair(Sign(g, g() % 2 == 0 ? 0x1p-900 : 0x1p1000), SmallInt(g, 3));
               });
             }
             case 1:
               // A slope or an intercept at 2^1000.
               t.map = LinearMap{r() % 2 == 0 ? Sign(r, Hair(0x1p1000, SmallInt(r, 1))) : Expo(r, -1, 1),
                                 r() % 2 == 0 ? Sign(r, Hair(0x1p1000, SmallInt(r, 1))) : 0.0};
               return Fill(r, n, [](Rng& g) { return Expo(g, -1000, -990); });
             default:
               // Results next to powers of two.
               t.map = LinearMap{1.0 + std::ldexp(1.0, -20), 0.0};
               return Fill(r, n, [](Rng& g) {
                 return Hair(Sign(g, std::ldexp(1.0, SmallInt(g, 8)) / (1.0 + 0x1p-20)),
                             SmallInt(g, 3));
               });
           }
         }},
        {"failing stretches",
         [](Rng& r, std::int32_t n, Trial& t) {
           // Tiny differences, every square below the decided range.
           t.stretch = r() % 2 == 0;
           t.map = LinearMap{1.0, 0.0};
           t.last.assign(static_cast<std::size_t>(n), 0.0);
           return Stretches(r, n, [](Rng& g, std::int32_t) { return Expo(g, -530, -500); });
         }}},
       [](const fast::Kernels& k) { return k.change_sum != PlainTable().change_sum; },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         std::vector<double> work = t.x;
         std::vector<double> out = t.last;
         const double sum =
             k.change_sum(work.data(), out.data(), static_cast<std::int32_t>(work.size()),
                          t.stretch ? &t.map : nullptr, exact);
         out.push_back(sum);
         return out;
       }},
  };
  return cases;
}

struct Tally {
  std::uint64_t elements = 0;
  std::uint64_t exact = 0;
  std::uint64_t mismatches = 0;
};

struct CostGuardRestored {
  ~CostGuardRestored() { fast::SetCostGuard(true); }
};

// A row of the table the tests print: kernel, level, whether stretches of
// failing elements go to the plain loop, kind, elements, mismatches, share
// made by the plain loop's step.
void Print(const char* kernel, Level level, bool guard, const char* kind, const Tally& t) {
  std::printf(
      "| %s | %s | %s | %s | %llu | %llu | %.2e |\n", kernel, fast::NameOf(level),
      guard ? "guarded" : "every element", kind, static_cast<unsigned long long>(t.elements),
      static_cast<unsigned long long>(t.mismatches),
      t.elements != 0 ? static_cast<double>(t.exact) / static_cast<double>(t.elements) : 0.0);
}

class EveryKernel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryKernel, GivesThePlainTablesBitsAtEveryLevel) {
  const KernelCase& kc = KernelCases()[GetParam()];
  std::printf("seed %llu, %llu elements per level and kind\n",
              static_cast<unsigned long long>(kSeed), static_cast<unsigned long long>(kElements));
  struct Source {
    std::string name;
    const Make* general;
    const Aimed* aimed;
  };
  std::vector<Source> sources;
  for (const Kind& k : GeneralKinds()) sources.push_back({k.name, &k.make, nullptr});
  for (const Aimed& a : kc.aimed) sources.push_back({std::string("aimed: ") + a.name, nullptr, &a});
  CostGuardRestored restore;
  for (const bool guard : {true, false}) {
    fast::SetCostGuard(guard);
    for (const Level level : Levels()) {
      const fast::Kernels& kernels = *fast::KernelsOf(level);
      if (!kc.own(kernels)) continue;  // the level runs the plain loop here
      for (std::size_t kind = 0; kind < sources.size(); ++kind) {
        Rng rng(kSeed + 7919 * GetParam() + 131 * kind + 17 * static_cast<std::uint64_t>(level) +
                (guard ? 0 : 1000003));
        Tally tally;
        int trial = 0;
        while (tally.elements < kElements) {
          Trial t;
          const std::int32_t n = LengthOf(rng);
          if (sources[kind].general != nullptr) {
            t.x = (*sources[kind].general)(rng, n);
            kc.complete(rng, t);
          } else {
            t.x = sources[kind].aimed->make(rng, n, t);
          }
          t.in_place = rng() % 2 == 0;
          const std::vector<double> want = kc.run(PlainTable(), t, nullptr);
          const std::vector<double> got = kc.run(kernels, t, &tally.exact);
          ++trial;
          tally.elements += t.x.size();
          const ::testing::AssertionResult same = SameBits(got, want);
          if (!same) {
            ++tally.mismatches;
            ADD_FAILURE() << kc.name << ", " << fast::NameOf(level) << ", " << sources[kind].name
                          << (guard ? "" : ", every element decided") << ", n " << n << ", trial "
                          << trial << ": " << same.message();
          }
        }
        Print(kc.name, level, guard, sources[kind].name.c_str(), tally);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         ::testing::Range(std::size_t{0}, KernelCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           std::string name = KernelCases()[param.param].name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------
// Series whose three-point sums cancel: a + b + c within a few units of the
// last place of a + b, where a near-tie of the pass's quotient must not be
// taken for a tie. Each row runs through every level's pass, in place and
// into a separate array, against the plain loop.

struct PassRow {
  const char* name;
  std::vector<double> x;
};

std::vector<PassRow> CancellingPassRows() {
  std::vector<PassRow> rows = {
      {"a near-tie one ulp from a midpoint",
       {FromBits(0x3fe7b8fb0ec0a62eu), FromBits(0x3f8fc4bc3df6d1a7u), FromBits(0xbfe8380dffb88176u),
        0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
  };
  for (int k = 0; k < 240; ++k) {
    rows.push_back({"a sampled sinusoid of period 3",
                    PeriodThree(64 + k, std::ldexp(1.0 + k / 24.0, k % 7 - 3), 0.1 * k)});
  }
  return rows;
}

TEST(FastPaths, PassOfCancellingSumsGivesThePlainLoopsBits) {
  for (const PassRow& row : CancellingPassRows()) {
    const auto n = static_cast<std::int32_t>(row.x.size());
    std::vector<double> want(row.x.size());
    PlainTable().pass(row.x.data(), want.data(), n, nullptr, nullptr);
    for (const Level level : Levels()) {
      const fast::Kernels& k = *fast::KernelsOf(level);
      for (const bool in_place : {false, true}) {
        std::vector<double> got = row.x;
        std::vector<double> dest(row.x.size());
        double* out = in_place ? got.data() : dest.data();
        k.pass(got.data(), out, n, nullptr, nullptr);
        EXPECT_TRUE(SameBits(in_place ? got : dest, want))
            << row.name << ", n " << n << ", " << fast::NameOf(level)
            << (in_place ? ", in place" : "");
      }
    }
  }
}

// Rows passed one after another with the kernel's history carried from
// each to the next (pass_rows, as the batch passes its rows), the kinds
// changing from row to row so that a row starts in the form the last one
// left (the full decisions at once after decimal grids and ties, the quick
// test alone after uniform values): each row the plain pass's bits, at
// every level, with the cost guard on and off.
TEST(FastPaths, PassRowsCarryingTheirHistoryGiveThePlainLoopsBits) {
  CostGuardRestored restore;
  Trial unused;
  const std::vector<std::function<std::vector<double>(Rng&, std::int32_t)>> kinds = {
      [](Rng& r, std::int32_t n) { return Fill(r, n, Uniform); },
      [&unused](Rng& r, std::int32_t n) { return PassGrid(r, n, unused); },
      [&unused](Rng& r, std::int32_t n) { return PassTies(r, n, unused); },
      [&unused](Rng& r, std::int32_t n) { return PassPowerOfTwoMeans(r, n, unused); },
      [](Rng& r, std::int32_t n) { return SparseTiny(r, n); },
  };
  for (const bool guard : {true, false}) {
    fast::SetCostGuard(guard);
    for (const Level level : Levels()) {
      const fast::Kernels& k = *fast::KernelsOf(level);
      Rng rng(kSeed + 4099 * static_cast<std::uint64_t>(level) + (guard ? 0 : 1));
      std::uint32_t history = 0;
      for (int row = 0; row < 400; ++row) {
        const auto n = static_cast<std::int32_t>(3 + rng() % 300);
        const std::vector<double> x = kinds[rng() % kinds.size()](rng, n);
        std::vector<double> want(x.size());
        PlainTable().pass(x.data(), want.data(), n, nullptr, nullptr);
        const bool in_place = rng() % 2 == 0;
        std::vector<double> got = x;
        std::vector<double> dest(x.size());
        k.pass_rows(got.data(), in_place ? got.data() : dest.data(), n, &history);
        EXPECT_TRUE(SameBits(in_place ? got : dest, want))
            << fast::NameOf(level) << ", row " << row << ", n " << n
            << (in_place ? ", in place" : "") << (guard ? "" : ", every element decided");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The operations of the numeric core, through the entries, at every level
// against the plain level: the entries are wired to the loops they replace.

struct LevelGuard {
  ~LevelGuard() { fast::SetLevel(fast::CpuLevel()); }
};

TEST(FastPaths, OperationsGiveThePlainLevelsBits) {
  LevelGuard restore;
  Rng rng(kSeed);
  // A small element count (a run under an emulator) leaves out the long
  // series.
  const std::int32_t longest = kElements < 100000 ? 100 : 5000;
  for (const testing::Mix mix : testing::kAllMixes) {
    for (const std::int32_t n : {1, 2, 3, 4, 17, 100, 5000}) {
      if (n > longest) continue;
      const std::vector<double> input = testing::RandomSeries(rng, mix, n);
      const double tol = rng() % 2 == 0 ? 1e-3 : 1e-9;
      SCOPED_TRACE(std::string(testing::NameOf(mix)) + ", n " + std::to_string(n));
      std::vector<std::vector<double>> want;
      for (const Level level : {Level::kPlain, Level::kSse2, Level::kAvx2, Level::kAvx512}) {
        if (fast::SetLevel(level) != level) continue;
        std::vector<double> got;
        const Series source = testing::MakeSeries(input);
        for (std::int32_t mode = 0; mode <= 2; ++mode) {
          Series dest = testing::ZeroSeries(n);
          double mean = 0.0, dev = 0.0;
          Standardize(n, source, dest, mean, dev, mode);
          const std::vector<double> z = testing::ToVector(dest);
          got.insert(got.end(), z.begin(), z.end());
          got.push_back(mean);
          got.push_back(dev);
        }
        for (std::int32_t mode = 0; mode <= 2; ++mode) {
          // Mode 1 with a NaN runs 10001 passes: the long series only ordinary
          // (and, in a short run, every series).
          if (mode == 1 && (n == 5000 || longest < 5000) && mix != testing::Mix::kOrdinary) {
            continue;
          }
          Series s = testing::MakeSeries(input);
          ASSERT_EQ(SmoothSeries(mode, s, tol), Status::kDone);
          const std::vector<double> v = testing::ToVector(s);
          got.insert(got.end(), v.begin(), v.end());
        }
        Series r = testing::MakeSeries(input);
        RestoreRange(r, -1.0, 3.0);
        const std::vector<double> v = testing::ToVector(r);
        got.insert(got.end(), v.begin(), v.end());
        if (want.empty()) {
          want.push_back(got);
        } else {
          EXPECT_TRUE(SameBits(got, want[0])) << fast::NameOf(level);
        }
      }
    }
  }
}

TEST(FastPaths, LevelsAreNamedAndNeverRaisedBeyondTheCpu) {
  LevelGuard restore;
  for (const Level l : {Level::kPlain, Level::kSse2, Level::kAvx2, Level::kAvx512}) {
    Level parsed = Level::kAvx512;
    ASSERT_TRUE(fast::LevelFromName(fast::NameOf(l), parsed));
    EXPECT_EQ(parsed, l);
    const Level set = fast::SetLevel(l);
    EXPECT_LE(static_cast<int>(set), static_cast<int>(fast::CpuLevel()));
    EXPECT_LE(static_cast<int>(set), static_cast<int>(l));
    EXPECT_EQ(fast::ActiveLevel(), set);
    EXPECT_EQ(fast::KernelsOf(l) != nullptr,
              static_cast<int>(l) <= static_cast<int>(fast::CpuLevel()));
  }
  Level untouched = Level::kAvx2;
  for (const char* name : {"", "AVX2", "avx", "sse2 ", "none"}) {
    EXPECT_FALSE(fast::LevelFromName(name, untouched)) << name;
  }
  EXPECT_FALSE(fast::LevelFromName(nullptr, untouched));
  EXPECT_EQ(untouched, Level::kAvx2);
}

// ---------------------------------------------------------------------------
// The batch entry at every level against one ArrSmtNormR call per series, on
// the general kinds and on the series aimed at the serial sums' criteria,
// the rows at a stride, their number not a multiple of any level's lanes.

TEST(FastPaths, BatchGivesEachSeriesItsOwnCallsBitsAtEveryLevel) {
  LevelGuard restore;
  std::vector<const Make*> general;
  for (const Kind& k : GeneralKinds()) general.push_back(&k.make);
  std::vector<const Aimed*> aimed;
  for (const KernelCase& kc : KernelCases()) {
    const std::string name = kc.name;
    if (name != "equal-weight sum" && name != "weighted sums" && name != "deviation sum") continue;
    for (const Aimed& a : kc.aimed) aimed.push_back(&a);
  }
  const std::size_t sources = general.size() + aimed.size();
  const std::uint64_t elements = kElements / 4 + 1;
  for (const Level level : {Level::kPlain, Level::kSse2, Level::kAvx2, Level::kAvx512}) {
    if (fast::SetLevel(level) != level) continue;
    for (std::size_t kind = 0; kind < sources; ++kind) {
      Rng rng(kSeed + 31 * kind + 7 * static_cast<std::uint64_t>(level));
      std::uint64_t done = 0;
      while (done < elements) {
        const std::int32_t n = std::min<std::int32_t>(LengthOf(rng), 3000);
        const std::int32_t series = 1 + static_cast<std::int32_t>(rng() % 19);
        const std::int64_t stride = n + static_cast<std::int64_t>(rng() % 5);
        const auto size = static_cast<std::size_t>(series * stride);
        std::vector<double> x(size), smoothed(size), normal(size);
        std::vector<double> means(static_cast<std::size_t>(series));
        std::vector<double> devs(means.size());
        std::vector<std::int32_t> statuses(means.size());
        for (std::int32_t k = 0; k < series; ++k) {
          Trial t;
          t.power = 1 + static_cast<int>(rng() % 2);
          const std::vector<double> row = kind < general.size()
                                              ? (*general[kind])(rng, n)
                                              : aimed[kind - general.size()]->make(rng, n, t);
          std::copy(row.begin(), row.end(), x.begin() + k * stride);
        }
        const std::int32_t smooth_mode = std::array<std::int32_t, 3>{-1, 0, 2}[rng() % 3];
        const auto mean_mode = static_cast<std::int32_t>(rng() % 3);
        ASSERT_EQ(ArrSmtNormBatchR(1e-3, n, series, x.data(), stride, smooth_mode, mean_mode,
                                   smoothed.data(), normal.data(), stride, means.data(),
                                   devs.data(), statuses.data(), nullptr, nullptr, 1),
                  KESTRAVOL_OK);
        for (std::int32_t k = 0; k < series; ++k) {
          std::vector<double> s1(static_cast<std::size_t>(n)), z1(s1.size());
          double m1 = 0.0, d1 = 0.0;
          ASSERT_EQ(ArrSmtNormR(1e-3, n, x.data() + k * stride, smooth_mode, mean_mode, s1.data(),
                                z1.data(), &m1, &d1, nullptr, nullptr),
                    KESTRAVOL_OK);
          s1.insert(s1.end(), z1.begin(), z1.end());
          s1.push_back(m1);
          s1.push_back(d1);
          std::vector<double> got(smoothed.begin() + k * stride, smoothed.begin() + k * stride + n);
          got.insert(got.end(), normal.begin() + k * stride, normal.begin() + k * stride + n);
          got.push_back(means[static_cast<std::size_t>(k)]);
          got.push_back(devs[static_cast<std::size_t>(k)]);
          EXPECT_TRUE(SameBits(got, s1))
              << fast::NameOf(level) << ", kind " << kind << ", n " << n << ", row " << k << " of "
              << series << ", smoothing " << smooth_mode << ", mean " << mean_mode;
        }
        done += static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(series);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The batch kernels at every level against the plain table, each row about
// its own mean and deviation as the series aimed at the serial sums' and the
// quotients' criteria set them, with the cost guard on (stretches of failing
// columns handed to the plain loop) and off; the rows at a stride, their
// number not a multiple of the lanes, the quotients' and the copy's rows at
// every alignment of the destination, its gaps never written.

TEST(FastPaths, BatchKernelsGiveThePlainTablesBits) {
  struct Source {
    const Make* general;
    const Aimed* aimed;
    const KernelCase* owner;
  };
  std::vector<Source> sources;
  for (const Kind& k : GeneralKinds()) sources.push_back({&k.make, nullptr, nullptr});
  for (const KernelCase& kc : KernelCases()) {
    const std::string name = kc.name;
    if (name != "equal-weight sum" && name != "weighted sums" && name != "deviation sum" &&
        name != "quotient sweep") {
      continue;
    }
    for (const Aimed& a : kc.aimed) sources.push_back({nullptr, &a, &kc});
  }
  const fast::BatchKernels& plain = *fast::BatchKernelsOf(Level::kPlain);
  const std::uint64_t elements = kElements / 8 + 1;
  constexpr std::uint64_t kGapBits = 0x7FF4DEADBEEF0000u;
  CostGuardRestored restore;
  for (const bool guard : {true, false}) {
    fast::SetCostGuard(guard);
    for (const Level level : Levels()) {
      const fast::BatchKernels& k = *fast::BatchKernelsOf(level);
      for (std::size_t kind = 0; kind < sources.size(); ++kind) {
        Rng rng(kSeed + 4099 * kind + 13 * static_cast<std::uint64_t>(level) + (guard ? 0 : 77));
        std::uint64_t done = 0;
        while (done < elements) {
          const std::int32_t n = std::min<std::int32_t>(LengthOf(rng), 3000);
          const std::int32_t series = 1 + static_cast<std::int32_t>(rng() % 19);
          const std::int64_t stride = n + static_cast<std::int64_t>(rng() % 5);
          const auto size = static_cast<std::size_t>(series * stride);
          std::vector<double> x(size);
          std::vector<double> means(static_cast<std::size_t>(series)), devs(means.size());
          int power = static_cast<int>(rng() % 3);
          for (std::int32_t r = 0; r < series; ++r) {
            Trial t;
            t.power = power == 0 ? 1 : power;
            if (sources[kind].general != nullptr) {
              t.x = (*sources[kind].general)(rng, n);
              CompleteStatistics(rng, t);
            } else {
              t.x = sources[kind].aimed->make(rng, n, t);
              if (std::string(sources[kind].owner->name) != "deviation sum" &&
                  std::string(sources[kind].owner->name) != "quotient sweep") {
                CompleteStatistics(rng, t);
              }
              if (std::string(sources[kind].owner->name) == "weighted sums") power = t.power;
            }
            std::copy(t.x.begin(), t.x.end(), x.begin() + r * stride);
            means[static_cast<std::size_t>(r)] = t.m;
            devs[static_cast<std::size_t>(r)] = t.dev;
          }
          SCOPED_TRACE(std::string(fast::NameOf(level)) + (guard ? "" : ", every column decided") +
                       ", kind " + std::to_string(kind) + ", n " + std::to_string(n) + ", " +
                       std::to_string(series) + " rows, power " + std::to_string(power));
          std::vector<double> want(means.size()), got(means.size());
          plain.batch_sums(x.data(), stride, series, n, power, want.data(), nullptr);
          k.batch_sums(x.data(), stride, series, n, power, got.data(), nullptr);
          EXPECT_TRUE(SameBits(got, want)) << "the means' sums";
          plain.batch_deviation_sums(x.data(), stride, series, n, means.data(), want.data(),
                                     nullptr);
          k.batch_deviation_sums(x.data(), stride, series, n, means.data(), got.data(), nullptr);
          EXPECT_TRUE(SameBits(got, want)) << "the deviation's sums";
          // The destination rows start at any double of a vector's span.
          const auto shift = static_cast<std::size_t>(rng() % 8);
          std::vector<double> dest_want(size + 8, FromBits(kGapBits));
          std::vector<double> dest_got = dest_want, copy = dest_want;
          plain.batch_quotients(x.data(), stride, series, n, means.data(), devs.data(),
                                dest_want.data() + shift, stride, nullptr);
          k.batch_quotients(x.data(), stride, series, n, means.data(), devs.data(),
                            dest_got.data() + shift, stride, nullptr);
          EXPECT_TRUE(SameBits(dest_got, dest_want)) << "the quotients, shift " << shift;
          k.batch_copy(x.data(), stride, series, n, copy.data() + shift, stride);
          for (std::int32_t r = 0; r < series; ++r) {
            for (std::int64_t i = 0; i < stride; ++i) {
              const double in = i < n ? x[r * stride + i] : FromBits(kGapBits);
              if (Bits(copy[shift + r * stride + i]) != Bits(in)) {
                ADD_FAILURE() << "the copy, row " << r << ", element " << i << ", shift " << shift;
                r = series;
                break;
              }
            }
          }
          done += static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(series);
        }
      }
    }
  }
}

// The deviation's exact step in the lanes (Batch::ExactStep), where the
// rounding test falls short, held to the plain loop on rows [x0, d, 0, ...]
// about a mean of 0, built so that the step of d lands where each of the
// step's assumptions decides the result:
// - "tie above", "tie below": x0^2 = s (in [1, 2), u = 2^-52, or [2, 4), u
//   = 2^-51), ph = fl(d^2) = u (j + 1/2 + 2^-12), so that h = s + (j + 1) u
//   and e = -u/2 + u 2^-12 is a midpoint of the 64-bit spacing q = u 2^-11;
//   the rest plr of d^2 (0 < |plr| < u 2^-55) is the tie's side: above,
//   RN64 rounds up and the step gives h; below, it gives the even
//   neighbour of s + (j + 1/2) u. s / u + j is even, so that the tie taken
//   to its even side (above) or to the side away from plr (below) gives
//   the other neighbour.
// - "power of two": s + ph = 2 - 2^-53, whose binary64 rounding is h = 2,
//   and plr = -2^-63 puts the exact operand on a point of the 64-bit
//   spacing below 2 (2^-63) that the spacing above it (2^-62) does not
//   have: the step gives 2 - 2^-52, the spacing of h's binade would give 2.
// - "overflow": s near the largest double (a square beyond the decided
//   range, taken by the plain step) and ph = 2^1000, whose sum overflows:
//   the step is an infinity, which the lanes' exact form would make a NaN.
// Each row is one such step, found by search over x0 = 1 + k 2^-25 (1.5 + k
// 2^-25 below) and j.
std::vector<std::vector<double>> ExactStepRows(int which, int count) {
  std::vector<std::vector<double>> rows;
  const auto ulp_of = [](double v) { return std::nextafter(v, INFINITY) - v; };
  // The d whose square rounds to ph with its rest in (lo, hi), or 0.
  const auto root = [](double ph, double lo, double hi) {
    const double d0 = std::sqrt(ph);
    double d = std::nextafter(std::nextafter(d0, 0.0), 0.0);
    for (int i = 0; i < 5; ++i, d = std::nextafter(d, 1.0)) {
      const double pl = std::fma(d, d, -ph);
      if (d * d == ph && pl > lo && pl < hi) return d;
    }
    return 0.0;
  };
  if (which == 3) {
    for (int k = 0; k < count; ++k) {
      rows.push_back({std::nextafter(0x1p512, 0.0) * (1.0 - k * 0x1p-40), 0x1p500, 0.0});
    }
    return rows;
  }
  for (std::int64_t k = 1; static_cast<int>(rows.size()) < count && k < 1000000; ++k) {
    const double x0 = (which == 1 ? 1.5 : 1.0) + static_cast<double>(k) * 0x1p-25;
    const double s = x0 * x0;  // exact: 26 bits squared
    double d = 0.0;
    if (which < 2) {
      if (s >= (which == 1 ? 4.0 : 2.0)) break;
      const double u = which == 1 ? 0x1p-51 : 0x1p-52;
      const auto units = static_cast<std::int64_t>(s / u);
      for (std::int64_t j = units % 2; j < 128 && d == 0.0; j += 2) {
        const double ph = u * (static_cast<double>(j) + 0.5 + 0x1p-12);
        const double bound = u * 0x1p-55, unit = ulp_of(ph) * 0x1p-11;
        d = which == 0 ? root(ph, unit, bound) : root(ph, -bound, -unit);
      }
    } else {
      if (s >= 1.5) break;
      // ph exact: a multiple of 2^-53 in [0.5, 1).
      d = root((2.0 - s) - 0x1p-53, -2.5 * 0x1p-64, -1.5 * 0x1p-64);
    }
    if (d == 0.0) continue;
    std::vector<double> row(2 + static_cast<std::size_t>(k % 7), 0.0);
    row[0] = x0;
    row[1] = d;
    rows.push_back(row);
  }
  return rows;
}

TEST(FastPaths, BatchDeviationExactStepAtItsEdges) {
  const fast::BatchKernels& plain = *fast::BatchKernelsOf(Level::kPlain);
  for (const int which : {0, 1, 2, 3}) {
    const std::vector<std::vector<double>> found = ExactStepRows(which, 11);
    ASSERT_EQ(found.size(), 11u) << "edge " << which << ": too few rows found";
    std::int32_t n = 0;
    for (const auto& row : found) n = std::max(n, static_cast<std::int32_t>(row.size()));
    const auto series = static_cast<std::int32_t>(found.size());
    std::vector<double> x(static_cast<std::size_t>(series * n), 0.0);
    for (std::int32_t r = 0; r < series; ++r) {
      std::copy(found[static_cast<std::size_t>(r)].begin(),
                found[static_cast<std::size_t>(r)].end(), x.begin() + r * n);
    }
    const std::vector<double> means(static_cast<std::size_t>(series), 0.0);
    std::vector<double> want(means.size()), got(means.size());
    plain.batch_deviation_sums(x.data(), n, series, n, means.data(), want.data(), nullptr);
    CostGuardRestored restore;
    for (const bool guard : {true, false}) {
      fast::SetCostGuard(guard);
      for (const Level level : Levels()) {
        fast::BatchKernelsOf(level)->batch_deviation_sums(x.data(), n, series, n, means.data(),
                                                          got.data(), nullptr);
        EXPECT_TRUE(SameBits(got, want))
            << fast::NameOf(level) << ", edge " << which << (guard ? "" : ", every column decided");
      }
    }
  }
}

// The tile test's sizes (Batch::DeviationTile), held to the plain loop on
// differences d of about 2^-537 whose square lies a hair below a midpoint of
// the subnormal spacing, (2k + 1) 2^-1075 with k odd: the binary64 square
// rounds down to k 2^-1074, the 64-bit one onto the midpoint, whose tie
// the model's rounding takes up to the even (k + 1) 2^-1074. Rows [d, 0,
// ...] about a mean of 0 (the least nonzero |x| the tile takes there is
// 2^-450) and rows of zeros about the mean -d (a mean below 2^-396 in
// magnitude turns the test off), 16 values each.
std::vector<double> TinyMidpointDifferences(int count) {
  std::vector<double> found;
  for (std::int64_t k = (std::int64_t{1} << 40) + 1; static_cast<int>(found.size()) < count;
       k += 2) {
    // Scaled by 2^1200 (d by 2^600), where every value is normal.
    const double mid = static_cast<double>(2 * k + 1) * 0x1p125;
    double d = std::nextafter(std::nextafter(std::sqrt(mid), 0.0), 0.0);
    for (int i = 0; i < 5; ++i, d = std::nextafter(d, kMax)) {
      const double ph = d * d;
      const double off = (ph - mid) + std::fma(d, d, -ph);  // p - mid, to a rounding
      if (off < 0.0 && off > -mid * 0x1p-66) {
        found.push_back(std::ldexp(d, -600));
        break;
      }
    }
  }
  return found;
}

TEST(FastPaths, BatchDeviationTileTestTakesNoTinyTerm) {
  const std::vector<double> found = TinyMidpointDifferences(9);
  const fast::BatchKernels& plain = *fast::BatchKernelsOf(Level::kPlain);
  constexpr std::int32_t kN = 16;
  const auto series = static_cast<std::int32_t>(found.size());
  for (const bool zero_mean : {true, false}) {
    std::vector<double> x(static_cast<std::size_t>(series * kN), 0.0), means(found.size(), 0.0);
    for (std::int32_t r = 0; r < series; ++r) {
      if (zero_mean) {
        x[static_cast<std::size_t>(r * kN)] = found[static_cast<std::size_t>(r)];
      } else {
        means[static_cast<std::size_t>(r)] = -found[static_cast<std::size_t>(r)];
      }
    }
    std::vector<double> want(means.size()), got(means.size());
    plain.batch_deviation_sums(x.data(), kN, series, kN, means.data(), want.data(), nullptr);
    // The rows are aimed where the two roundings part.
    ASSERT_NE(Bits(want[0]), Bits(found[0] * found[0]));
    CostGuardRestored restore;
    for (const bool guard : {true, false}) {
      fast::SetCostGuard(guard);
      for (const Level level : Levels()) {
        fast::BatchKernelsOf(level)->batch_deviation_sums(x.data(), kN, series, kN, means.data(),
                                                          got.data(), nullptr);
        EXPECT_TRUE(SameBits(got, want))
            << fast::NameOf(level) << (zero_mean ? ", mean 0" : ", mean -d")
            << (guard ? "" : ", every column decided");
      }
    }
  }
}

}  // namespace
}  // namespace kestravol
