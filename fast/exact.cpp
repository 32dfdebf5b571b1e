/*
 * Forwards each call to the library's shared formulas and scans, converting arguments to Ext where
 * a formula takes them so.
 */
#include "fast/exact.hpp"

#include "smoothing/modes.hpp"

namespace kestravol::fast::exact {

double AddTerm(double s, double x) {
  // The qualification is essential: a bare AddTerm would find this function and recurse forever.
  return kestravol::AddTerm(s, x);
}

double AddWeighted(double s, std::int64_t weight, double x) {
  // Converted straight from the integer, since a detour through double could round squares above
  // 2^53.
  return kestravol::AddWeighted(s, Ext(weight), x);
}

double AddSquaredDifference(double s, double a, double b) {
  return kestravol::AddSquaredDifference(s, a, b);
}

double ZScore(double x, double mean, double dev) {
  return kestravol::ZScore(x, Ext(mean), Ext(dev));
}

double Interior(double here, double above, double below) {
  return kestravol::Interior(here, above, below);
}

double EndPoint(double end, double next, double next2) {
  return kestravol::EndPoint(end, next, next2);
}

void Stretch(const double* v, double* dest, std::int32_t n, LinearMap map) {
  StretchValues(v, n, &map, [dest](std::int32_t i, double value) { dest[i] = value; });
}

void Scan(const double* v, std::int32_t n, bool ascending, ValueRange& found) {
  ScanValues(v, n, ascending, found);
}

}  // namespace kestravol::fast::exact
