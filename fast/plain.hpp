// The plain loops: each loop of the numeric core written once, one element
// after another, with the formulas computed by the library's provider of the
// extended format. They make the plain table, stand in every level's table
// where no vector kernel pays, and take from the vector kernels whatever
// those cannot decide: an element, the rest of a series outside a kernel's
// range, or a stretch of elements that keep failing its test. Each runs over
// the elements begin .. end - 1 of its series and, for a running sum, goes
// on from the partial sum `s`.
//
// They are compiled once, in plain.cpp, with the build's ordinary flags; so
// no code built for a wider instruction set can stand in for them.
#pragma once

#include <cstdint>

#include "common/formulas.hpp"
#include "fast/fast.hpp"

namespace kestravol::fast::plain {

// s <- R(s + x[i]), i from end - 1 down to begin; with `copy`, copy[i] <-
// x[i] as each is read.
double SumDown(double s, const double* x, std::int32_t begin, std::int32_t end,
               double* copy = nullptr);
// s <- R((w * x[i]) + s), i from end - 1 down to begin, w = n - i or its
// square (power 2); `copy` as for SumDown.
double WeightedSumDown(double s, const double* x, std::int32_t n, int power, std::int32_t begin,
                       std::int32_t end, double* copy = nullptr);
// s <- AddSquaredDifference(s, x[i], m), i from begin up to end - 1.
double DeviationSum(double s, const double* x, double m, std::int32_t begin, std::int32_t end);
// s <- AddSquaredDifference(s, work[i], last[i]) and last[i] <- work[i], i
// from end - 1 down to begin.
double ChangeSum(double s, const double* work, double* last, std::int32_t begin, std::int32_t end);
// The same with each work[i] stretched by `map` first (work[i] itself left
// as it was), in one sweep: as WholeChangeSum over a range.
double StretchChangeSum(double s, const double* work, double* last, std::int32_t begin,
                        std::int32_t end, LinearMap map);
// dest[i] <- ZScore(x[i], m, dev), i from begin to end - 1; dest may be x.
void Quotients(const double* x, double* dest, double m, double dev, std::int32_t begin,
               std::int32_t end);
// The interior values begin .. end - 1 of a pass from `source` into `dest`
// (which may be `source`), `below` the original value at begin - 1; returns
// the original value at end - 1.
double Interiors(const double* source, double* dest, std::int32_t begin, std::int32_t end,
                 double below);
// The n values at v stretched in place by `map`.
void Stretch(double* v, std::int32_t n, LinearMap map);

// One element's step of each loop, from the values themselves (an element
// whose place a kernel has already written over).
double AddTerm(double s, double x);
double AddWeighted(double s, std::int64_t weight, double x);
double AddSquaredDifference(double s, double a, double b);
double ZScore(double x, double mean, double dev);
double Interior(double here, double above, double below);
double EndPoint(double end, double next, double next2);
double StretchedValue(double v, LinearMap map);

// The whole loops, each over a whole series, as the kernels of a table.
double WholeSum(const double* x, std::int32_t n, double* copy, std::uint64_t* exact);
double WholeWeightedSum(const double* x, std::int32_t n, int power, double* copy,
                        std::uint64_t* exact);
double WholeDeviationSum(const double* x, std::int32_t n, double m, std::uint64_t* exact);
void WholeQuotients(const double* x, double* dest, std::int32_t n, double m, double dev,
                    std::uint64_t* exact);
void WholePass(const double* source, double* dest, std::int32_t n, ValueRange* found,
               std::uint64_t* exact);
void WholePassRows(const double* source, double* dest, std::int32_t n, std::uint32_t* history);
void WholeScan(const double* v, std::int32_t n, bool ascending, ValueRange& found,
               std::uint64_t* exact);
double WholeChangeSum(double* work, double* last, std::int32_t n, const LinearMap* map,
                      std::uint64_t* exact);
// The plain table.
inline constexpr Kernels kTable = {
    .sum_down = &WholeSum,
    .weighted_sum_down = &WholeWeightedSum,
    .deviation_sum = &WholeDeviationSum,
    .quotients = &WholeQuotients,
    .pass = &WholePass,
    .pass_rows = &WholePassRows,
    .scan = &WholeScan,
    .change_sum = &WholeChangeSum,
};

}  // namespace kestravol::fast::plain
