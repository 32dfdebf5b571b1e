// The fast paths give the plain loops' bits, at every level this CPU has.
//
// Each kernel of every level runs beside the plain loop it replaces (the
// library's formulas, one element after another) on random series of every
// kind and on series built to meet each of its decisions: sums landing next
// to a binary64 midpoint at both roundings, exactly representable ties,
// binade edges, subnormal and overflow edges, NaN pairs. Every result bit is
// compared. The tests print, per kernel, level and kind, the elements
// compared and the share that took the exact step.
//
// KESTRAVOL_FAST_ELEMENTS=N sets the elements per kernel, level and kind
// (default 100000, over a dozen kinds: more than 10^6 per kernel and
// level); KESTRAVOL_FAST_SEED=S the seed (printed).
#include "fast/fast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/formulas.hpp"
#include "core/core.hpp"
#include "means/means.hpp"
#include "smoothing/modes.hpp"
#include "smoothing/pass.hpp"
#include "support/bits.hpp"
#include "support/random_series.hpp"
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

// The levels this CPU has, above the plain loops.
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

std::int32_t LengthOf(Rng& rng) {
  switch (rng() % 8) {
    case 0:
      return 1 + static_cast<std::int32_t>(rng() % 40);
    case 1:
      return 20000;
    default:
      return 1 + static_cast<std::int32_t>(rng() % 3000);
  }
}

// ---------------------------------------------------------------------------
// The kernels beside their plain loops.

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

// What a kernel makes, for comparison: the sum or the series it writes.
struct Outcome {
  bool ran = false;
  std::vector<double> values;
  bool absent = false;  // the level has no such kernel
};

Outcome Absent() {
  Outcome o;
  o.absent = true;
  return o;
}

struct KernelCase {
  const char* name;
  // Completes a trial from its series: parameters as a run would have them,
  // and now and then others.
  std::function<void(Rng&, Trial&)> complete;
  // A series built to meet the kernel's rounding decisions.
  std::function<std::vector<double>(Rng&, std::int32_t, Trial&)> near_midpoint;
  std::function<Outcome(const fast::Kernels&, Trial&, std::uint64_t*)> fast;
  std::function<Outcome(Trial&)> plain;
};

double PlainSum(const std::vector<double>& x) {
  double s = 0.0;
  for (std::size_t i = x.size(); i-- > 0;) s = AddTerm(s, x[i]);
  return s;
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
    t.m = PlainMeanOf(PlainSum(t.x), n);
  }
  if (rng() % 4 == 0) {
    t.dev = SomeParameter(rng);
  } else {
    double s = 0.0;
    for (const double v : t.x) s = AddSquaredDifference(s, v, t.m);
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

std::vector<double> Stretched(const std::vector<double>& x, LinearMap map) {
  std::vector<double> out(x.size());
  const Ext slope(map.slope), intercept(map.intercept);
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = kestravol::Stretched(slope, intercept, x[i]);
  return out;
}

const std::vector<KernelCase>& KernelCases() {
  static const std::vector<KernelCase> cases = {
      {"plain sum", [](Rng&, Trial&) {},
       [](Rng& r, std::int32_t n, Trial&) {
         std::vector<double> x(static_cast<std::size_t>(n));
         double s = 0.0;
         for (std::int32_t k = n - 1; k >= 0; --k) {
           x[k] = r() % 2 == 0 ? NearMidpointAddend(r, s) : Expo(r, -3, 3);
           s = AddTerm(s, x[k]);
         }
         return x;
       },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         Outcome o{false, {0.0}, false};
         o.ran = k.sum_down(t.x.data(), static_cast<std::int32_t>(t.x.size()), o.values[0], exact);
         return o;
       },
       [](Trial& t) {
         return Outcome{true, {PlainSum(t.x)}, false};
       }},

      {"weighted sums", [](Rng& r, Trial& t) { t.power = 1 + static_cast<int>(r() % 2); },
       [](Rng& r, std::int32_t n, Trial& t) {
         t.power = 1 + static_cast<int>(r() % 2);
         std::vector<double> x(static_cast<std::size_t>(n));
         double s = 0.0;
         for (std::int32_t k = n - 1; k >= 0; --k) {
           const std::int64_t w = t.power == 1 ? n - k : std::int64_t{n - k} * (n - k);
           x[k] = r() % 2 == 0 ? NearMidpointAddend(r, s) / static_cast<double>(w) : Expo(r, -3, 3);
           s = AddWeighted(s, Ext(w), x[k]);
         }
         return x;
       },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         Outcome o{false, {0.0}, false};
         if (k.weighted_sum_down == nullptr) return Absent();
         o.ran = k.weighted_sum_down(t.x.data(), static_cast<std::int32_t>(t.x.size()), t.power,
                                     o.values[0], exact);
         return o;
       },
       [](Trial& t) {
         const auto n = static_cast<std::int64_t>(t.x.size());
         double s = 0.0;
         for (std::int64_t i = n - 1; i >= 0; --i) {
           const std::int64_t w = t.power == 1 ? n - i : (n - i) * (n - i);
           s = AddWeighted(s, Ext(w), t.x[static_cast<std::size_t>(i)]);
         }
         return Outcome{true, {s}, false};
       }},

      {"deviation sum", CompleteStatistics,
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
       },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         Outcome o{false, {0.0}, false};
         if (k.deviation_sum == nullptr) return Absent();
         o.ran = k.deviation_sum(t.x.data(), static_cast<std::int32_t>(t.x.size()), t.m,
                                 o.values[0], exact);
         return o;
       },
       [](Trial& t) {
         double s = 0.0;
         for (const double v : t.x) s = AddSquaredDifference(s, v, t.m);
         return Outcome{true, {s}, false};
       }},

      {"quotient sweep", CompleteStatistics,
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
       },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         Outcome o;
         if (k.quotients == nullptr) return Absent();
         const auto n = static_cast<std::int32_t>(t.x.size());
         o.values = t.x;
         std::vector<double> dest(t.x.size(), FromBits(0x7FF4DEADBEEF0000u));
         double* out = t.in_place ? o.values.data() : dest.data();
         o.ran = k.quotients(o.values.data(), out, n, t.m, t.dev, exact);
         if (!t.in_place) o.values = dest;
         return o;
       },
       [](Trial& t) {
         Outcome o{true, t.x, false};
         for (double& v : o.values) v = ZScore(v, Ext(t.m), Ext(t.dev));
         return o;
       }},

      {"three-point pass with its scan", [](Rng&, Trial&) {},
       [](Rng& r, std::int32_t n, Trial&) {
         std::vector<double> x(static_cast<std::size_t>(n));
         x[0] = Expo(r, 0, 0);
         if (n > 1) x[1] = Expo(r, -static_cast<int>(r() % 30), 0);
         for (std::int32_t i = 1; i + 1 < n; ++i) {
           int tries = 0;
           do {
             x[i + 1] = Expo(r, -static_cast<int>(r() % 70), 0);
           } while (!NearMidpoint(((Ext(x[i]) + Ext(x[i + 1])) + Ext(x[i - 1])) / Ext(3.0)) &&
                    ++tries < 4000);
         }
         return x;
       },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         Outcome o;
         const auto n = static_cast<std::int32_t>(t.x.size());
         if (k.pass == nullptr) return Absent();
         if (n < 3) return o;
         o.values = t.x;
         std::vector<double> dest(t.x.size(), FromBits(0x7FF4DEADBEEF0000u));
         double* out = t.in_place ? o.values.data() : dest.data();
         ValueRange found;
         o.ran = k.pass(o.values.data(), out, n, &found, exact);
         if (!t.in_place) o.values = dest;
         o.values.push_back(found.lo);
         o.values.push_back(found.hi);
         return o;
       },
       [](Trial& t) {
         Outcome o;
         const auto n = static_cast<std::int32_t>(t.x.size());
         if (n < 3) return o;
         o.ran = true;
         o.values.resize(t.x.size());
         ValueRange found;
         Smooth3(t.x.data(), n, [&](std::int32_t i, double v) {
           o.values[static_cast<std::size_t>(i)] = v;
           ScanValue(v, found);
         });
         o.values.push_back(found.lo);
         o.values.push_back(found.hi);
         return o;
       }},

      {"range scans", [](Rng& r, Trial& t) { t.ascending = r() % 2 == 0; }, nullptr,
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         if (k.scan == nullptr) return Absent();
         ValueRange found;
         const bool ran =
             k.scan(t.x.data(), static_cast<std::int32_t>(t.x.size()), t.ascending, found, exact);
         return Outcome{ran, {found.lo, found.hi}, false};
       },
       [](Trial& t) {
         ValueRange found;
         if (t.ascending) {
           for (const double v : t.x) ScanValue(v, found);
         } else {
           for (std::size_t i = t.x.size(); i-- > 0;) ScanValue(t.x[i], found);
         }
         return Outcome{true, {found.lo, found.hi}, false};
       }},

      {"stretch and change sum",
       [](Rng& r, Trial& t) {
         CompleteMap(r, t);
         // The last copy: the series before a pass, or anything at all.
         t.last = t.x;
         for (double& v : t.last) {
           v = r() % 8 == 0 ? testing::Special(r) : v + Expo(r, -20, 0);
         }
         if (r() % 3 == 0) t.stretch = false;
       },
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
       },
       [](const fast::Kernels& k, Trial& t, std::uint64_t* exact) {
         Outcome o;
         if (k.change_sum == nullptr) return Absent();
         std::vector<double> work = t.x;
         std::vector<double> last = t.last;
         double sum = 0.0;
         o.ran = k.change_sum(work.data(), last.data(), static_cast<std::int32_t>(work.size()),
                              t.stretch ? &t.map : nullptr, sum, exact);
         o.values = last;
         o.values.push_back(sum);
         return o;
       },
       [](Trial& t) {
         const std::vector<double> work = t.stretch ? Stretched(t.x, t.map) : t.x;
         Outcome o{true, t.last, false};
         double s = 0.0;
         for (std::size_t i = work.size(); i-- > 0;) {
           s = AddSquaredDifference(s, work[i], o.values[i]);
           o.values[i] = work[i];
         }
         o.values.push_back(s);
         return o;
       }},
  };
  return cases;
}

struct Tally {
  std::uint64_t elements = 0;
  std::uint64_t exact = 0;
  std::uint64_t mismatches = 0;
};

void Print(const char* kernel, Level level, const char* kind, const Tally& t) {
  std::printf(
      "| %s | %s | %s | %llu | %llu | %.2e |\n", kernel, fast::NameOf(level), kind,
      static_cast<unsigned long long>(t.elements), static_cast<unsigned long long>(t.mismatches),
      t.elements != 0 ? static_cast<double>(t.exact) / static_cast<double>(t.elements) : 0.0);
}

class EveryKernel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryKernel, GivesThePlainLoopsBitsAtEveryLevel) {
  const KernelCase& kc = KernelCases()[GetParam()];
  std::printf("seed %llu, %llu elements per level and kind\n",
              static_cast<unsigned long long>(kSeed), static_cast<unsigned long long>(kElements));
  std::vector<Kind> kinds = GeneralKinds();
  if (kc.near_midpoint) kinds.push_back({"near midpoint (built)", nullptr});
  for (const Level level : Levels()) {
    const fast::Kernels& kernels = *fast::KernelsOf(level);
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      Rng rng(kSeed + 7919 * GetParam() + 131 * kind + 17 * static_cast<std::uint64_t>(level));
      Tally tally;
      int trial = 0;
      while (tally.elements < kElements) {
        Trial t;
        const std::int32_t n = LengthOf(rng);
        if (kinds[kind].make) {
          t.x = kinds[kind].make(rng, n);
          kc.complete(rng, t);
        } else {
          t.x = kc.near_midpoint(rng, n, t);
        }
        t.in_place = rng() % 2 == 0;
        const Outcome want = kc.plain(t);
        const Outcome got = kc.fast(kernels, t, &tally.exact);
        ++trial;
        if (got.absent) break;  // the level leaves this loop to the plain form
        // Outside its range a kernel runs nothing, and its entry leaves the
        // plain loop to the caller.
        if (!got.ran) continue;
        ASSERT_TRUE(want.ran);
        tally.elements += t.x.size();
        const ::testing::AssertionResult same = SameBits(got.values, want.values);
        if (!same) {
          ++tally.mismatches;
          ADD_FAILURE() << kc.name << ", " << fast::NameOf(level) << ", " << kinds[kind].name
                        << ", n " << n << ", trial " << trial << ": " << same.message();
        }
      }
      if (tally.elements == 0) break;
      Print(kc.name, level, kinds[kind].name, tally);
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

std::vector<double> PeriodThree(std::int32_t n, double amplitude, double phase) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] =
        amplitude * std::sin(2.0 * 3.141592653589793 * i / 3.0 + phase);
  }
  return x;
}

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
    Smooth3(row.x.data(), n,
            [&](std::int32_t i, double v) { want[static_cast<std::size_t>(i)] = v; });
    for (const Level level : Levels()) {
      const fast::Kernels& k = *fast::KernelsOf(level);
      if (k.pass == nullptr) continue;
      for (const bool in_place : {false, true}) {
        std::vector<double> got = row.x;
        std::vector<double> dest(row.x.size());
        double* out = in_place ? got.data() : dest.data();
        ASSERT_TRUE(k.pass(got.data(), out, n, nullptr, nullptr));
        EXPECT_TRUE(SameBits(in_place ? got : dest, want))
            << row.name << ", n " << n << ", " << fast::NameOf(level)
            << (in_place ? ", in place" : "");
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
              l != Level::kPlain && static_cast<int>(l) <= static_cast<int>(fast::CpuLevel()));
  }
  Level untouched = Level::kAvx2;
  for (const char* name : {"", "AVX2", "avx", "sse2 ", "none"}) {
    EXPECT_FALSE(fast::LevelFromName(name, untouched)) << name;
  }
  EXPECT_FALSE(fast::LevelFromName(nullptr, untouched));
  EXPECT_EQ(untouched, Level::kAvx2);
}

}  // namespace
}  // namespace kestravol
