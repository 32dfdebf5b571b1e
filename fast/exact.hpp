// The exact steps of the fast paths: the library's formulas, computed by the
// library's provider of the extended format, one element at a time.
//
// They are compiled once, in exact.cpp, with the build's ordinary flags, and
// called from the kernels of every instruction-set level; so no code built
// for a wider instruction set can stand in for them anywhere else.
#pragma once

#include <cstdint>

#include "common/formulas.hpp"

namespace kestravol::fast::exact {

double AddTerm(double s, double x);
// `weight` is the element's integer weight, n - i or (n - i)^2.
double AddWeighted(double s, std::int64_t weight, double x);
double AddSquaredDifference(double s, double a, double b);
double ZScore(double x, double mean, double dev);
double Interior(double here, double above, double below);
double EndPoint(double end, double next, double next2);
// The stretch of n values, from v into dest (which may be v).
void Stretch(const double* v, double* dest, std::int32_t n, LinearMap map);
// The range scan, one value after another in the direction given.
void Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found);

}  // namespace kestravol::fast::exact
