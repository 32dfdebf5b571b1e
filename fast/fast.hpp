// The hot loops of the numeric core, each one kernel of a table per
// instruction-set level, the active level chosen at run time by what the CPU
// has.
//
// The plain table holds the plain loops: the formulas of common/formulas.hpp
// computed by the library's provider of the extended format, one element
// after another (fast/plain.hpp). Every other level's table holds, for each
// loop, either a vector kernel or, where none pays at that level, the plain
// loop itself. A vector kernel computes what the plain loop computes, bit for
// bit: it works in binary64 vector arithmetic with exact error terms (the
// error of a sum by TwoSum, of a product by FMA) and decides for each element
// whether the extended-format result, once rounded to binary64, is certainly
// the value it has. Every such decision is exact; the proof of each kernel's
// criterion opens its header. An element it cannot decide cheaply (one near
// a rounding boundary, a NaN, an infinity, a tiny or huge value) takes the
// plain loop's step; where elements keep failing, the kernel hands the
// plain loop whole stretches. A NaN is never decided in vector arithmetic,
// since which of two NaNs an extended operation returns differs from the
// binary64 units' rule.
//
// The vector arithmetic needs the binary64 units at rounding to nearest with
// subnormals kept (no flush-to-zero, no denormals-are-zero): the
// floating-point guard of every computing export sets that.
#pragma once

#include <cstdint>

#include "common/formulas.hpp"

namespace kestravol::fast {

// Instruction-set levels, each including the ones before it.
enum class Level : int {
  kPlain = 0,   // the plain loops only
  kSse2 = 1,    // 2 lanes
  kAvx2 = 2,    // 4 lanes, with FMA
  kAvx512 = 3,  // 8 lanes (AVX-512 F and DQ), with FMA
};

// The highest level this CPU (and its operating system) supports; kPlain on
// platforms without vector kernels.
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

// Whether the vector kernels hand stretches of failing elements to the plain
// loop (on unless turned off; see HandOver in cost.hpp). Turned off, they
// decide every element they can, however dense the failures: for the tests
// that hold every decision to the plain loop on series aimed at them.
bool CostGuard();
void SetCostGuard(bool on);

// ---------------------------------------------------------------------------
// The kernels of one level. `exact` (when not null) counts the elements that
// took the plain loop's step, for the tests and benchmarks that hold every
// level to the plain table.

struct Kernels {
  // The equal-weight mean's running sum: s <- R(s + x[i]), i from n - 1 down
  // to 0. With `copy` (when not null, n values apart from x) the sum also
  // writes every x[i] into copy[i] as it reads it, so that a run that must
  // both copy the values and sum them reads them once.
  double (*sum_down)(const double* x, std::int32_t n, double* copy, std::uint64_t* exact);
  // The weighted means' running sum: s <- R((w * x[i]) + s), i from n - 1
  // down to 0, with w = n - i (power 1) or (n - i)^2 (power 2); `copy` as
  // for sum_down.
  double (*weighted_sum_down)(const double* x, std::int32_t n, int power, double* copy,
                              std::uint64_t* exact);
  // The deviation's sum about m: s <- AddSquaredDifference(s, x[i], m), i
  // ascending.
  double (*deviation_sum)(const double* x, std::int32_t n, double m, std::uint64_t* exact);
  // Standardisation's quotients: dest[i] <- ZScore(x[i], m, dev). dest may be
  // x.
  void (*quotients)(const double* x, double* dest, std::int32_t n, double m, double dev,
                    std::uint64_t* exact);
  // One three-point pass of the n >= 3 values at `source` into `dest` (which
  // may be `source` itself), with the range scan of its values taken
  // ascending, as a scan taking the values as they are made finds it, into
  // `found` (when not null).
  void (*pass)(const double* source, double* dest, std::int32_t n, ValueRange* found,
               std::uint64_t* exact);
  // The pass without its scan, for rows passed one after another:
  // `history` (0 before the first row) carries from each row to the next
  // what the kernel has seen of its input's kind, which only chooses the
  // form its work takes, never a value.
  void (*pass_rows)(const double* source, double* dest, std::int32_t n, std::uint32_t* history);
  // The range scan of the n values at `v`, ascending or descending, from the
  // range `found` holds on entry.
  void (*scan)(const double* v, std::int32_t n, bool ascending, ValueRange& found,
               std::uint64_t* exact);
  // Smoothing mode 1's stretch and change sum: with v[i] the value work[i]
  // stretched by `map` (work[i] itself where `map` is null), s <-
  // AddSquaredDifference(s, v[i], last[i]), i from n - 1 down to 0, with
  // last[i] <- v[i] once taken. work[i] may be left holding v[i] or its
  // value before.
  double (*change_sum)(double* work, double* last, std::int32_t n, const LinearMap* map,
                       std::uint64_t* exact);
};

// The table of `level`, or null when this CPU or platform lacks it. The
// plain table is always there.
const Kernels* KernelsOf(Level level);

// ---------------------------------------------------------------------------
// The entries, one per loop of the numeric core: the kernel of the active
// level's table.

double SumDown(const double* x, std::int32_t n, double* copy = nullptr);
double WeightedSumDown(const double* x, std::int32_t n, int power, double* copy = nullptr);
double DeviationSum(const double* x, std::int32_t n, double m);
void Quotients(const double* x, double* dest, std::int32_t n, double m, double dev);
void Pass(const double* source, double* dest, std::int32_t n, ValueRange* found);
void Pass(const double* source, double* dest, std::int32_t n, std::uint32_t& history);
void Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found);
double ChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map);

}  // namespace kestravol::fast
