// Fast paths of the hot loops, chosen at run time by what the CPU has.
//
// Each entry computes what the library's plain loop beside it computes, bit
// for bit. The fast paths work in binary64 vector arithmetic with exact
// error terms (the error of a sum by TwoSum, of a product by FMA or an exact
// split), and decide for each element whether the extended-format result,
// once rounded to binary64, is certainly the value they have. Every such
// decision is exact. An element they cannot decide cheaply (one near a
// rounding boundary, a NaN, an infinity, a tiny or huge value) is handed to
// the exact step: the formula of common/formulas.hpp, computed by the
// library's provider of the extended format. A NaN is never decided in
// vector arithmetic, since which of two NaNs an extended operation returns
// differs from the binary64 units' rule.
//
// The vector arithmetic needs the binary64 units at rounding to nearest with
// subnormals kept (no flush-to-zero, no denormals-are-zero): the
// floating-point guard of every computing export sets that.
//
// Every entry returns false when no fast path runs (the level in force is
// kPlain, the platform has none, or the arguments are outside the fast
// path's range); the caller then runs its plain loop. On true every output
// is written as the plain loop would write it.
#pragma once

#include <cstdint>

#include "common/formulas.hpp"

namespace kestravol::fast {

// Instruction-set levels, each including the ones before it.
enum class Level : int {
  kPlain = 0,   // the plain loops only
  kSse2 = 1,    // 2 lanes; products split exactly without FMA
  kAvx2 = 2,    // 4 lanes, with FMA
  kAvx512 = 3,  // 8 lanes (AVX-512 F and DQ), with FMA
};

// The highest level this CPU (and its operating system) supports; kPlain on
// platforms without fast paths.
Level CpuLevel();

// The level the entries below use: the CPU's level unless lowered.
Level ActiveLevel();

// Sets the level the entries use to `wanted`, or to the CPU's level where
// that is lower: a level can be lowered, never raised beyond the CPU.
// Returns the level now in force.
Level SetLevel(Level wanted);

// The level that a name ("plain", "sse2", "avx2", "avx512") stands for;
// false for any other name (null included).
bool LevelFromName(const char* name, Level& level);
const char* NameOf(Level level);

// ---------------------------------------------------------------------------
// The entries, one per loop of the numeric core.

// The plain mean's running sum: s <- R(s + x[i]), i from n - 1 down to 0.
bool SumDown(const double* x, std::int32_t n, double& sum);

// The weighted means' running sum: s <- R((w * x[i]) + s), i from n - 1 down
// to 0, with w = n - i (power 1) or (n - i)^2 (power 2).
bool WeightedSumDown(const double* x, std::int32_t n, int power, double& sum);

// The deviation's sum about m: s <- AddSquaredDifference(s, x[i], m), i
// ascending.
bool DeviationSum(const double* x, std::int32_t n, double m, double& sum);

// Standardisation's quotients: dest[i] <- ZScore(x[i], m, dev). dest may be x.
bool Quotients(const double* x, double* dest, std::int32_t n, double m, double dev);

// One three-point pass of the n >= 3 values at `source` into `dest` (which
// may be `source` itself), with the range scan of its values taken
// ascending, as a scan taking the values as they are made finds it, into
// `found` (when not null).
bool Pass(const double* source, double* dest, std::int32_t n, ValueRange* found);

// The range scan of the n values at `v`, ascending or descending, from the
// range `found` holds on entry.
bool Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found);

// Smoothing mode 1's stretch and change sum: each work[i] stretched in place
// by `map` (when not null), then s <- AddSquaredDifference(s, work[i],
// last[i]), i from n - 1 down to 0, with last[i] <- work[i] once taken.
// False before anything is written. The stretch itself is the plain loop:
// each of its elements is independent, and the extended unit makes them
// faster than the vector lanes can decide them (the stretch of smoothing
// mode 0 and of RestoreRange stays on its plain loop too).
bool ChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map, double& sum);

// ---------------------------------------------------------------------------
// The kernels of one level, for the tests and benchmarks that hold every
// level to the plain loops. `exact` (when not null) counts the elements that
// took the exact step. Each returns false where its entry above would.

struct Kernels {
  bool (*sum_down)(const double* x, std::int32_t n, double& sum, std::uint64_t* exact);
  bool (*weighted_sum_down)(const double* x, std::int32_t n, int power, double& sum,
                            std::uint64_t* exact);
  bool (*deviation_sum)(const double* x, std::int32_t n, double m, double& sum,
                        std::uint64_t* exact);
  bool (*quotients)(const double* x, double* dest, std::int32_t n, double m, double dev,
                    std::uint64_t* exact);
  bool (*pass)(const double* source, double* dest, std::int32_t n, ValueRange* found,
               std::uint64_t* exact);
  bool (*scan)(const double* v, std::int32_t n, bool ascending, ValueRange& found,
               std::uint64_t* exact);
  bool (*change_sum)(double* work, double* last, std::int32_t n, const LinearMap* map, double& sum,
                     std::uint64_t* exact);
};

// The kernels of `level`, or null when this CPU or platform lacks it (and
// for kPlain). A kernel that does not pay at a level is null there, and its
// entry runs the plain loop.
const Kernels* KernelsOf(Level level);

}  // namespace kestravol::fast
