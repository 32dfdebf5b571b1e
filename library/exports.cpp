// The five exported functions: the library's whole outside surface.
//
// Nothing leaves through them but their results: no exception (an exhausted
// run is stopped here, after it has unwound and released its own series), no
// pointer into the store.
#include <cstdint>
#include <new>

#include "core/core.hpp"
#include "library/arguments.hpp"
#include "library/export.hpp"
#include "library/fp_guard.hpp"

using kestravol::Series;
using kestravol::Store;

namespace {

double ReadElement(const Series& series, std::int32_t index) {
  if (index < 0) return 0.0;
  if (index > series.Count() - 1) return 0.0;
  return series[index];
}

}  // namespace

extern "C" {

void KESTRAVOL_CALL ArrSmtNorm(double tol, std::int32_t count, const double* values,
                               std::int32_t smooth_mode, std::int32_t mean_mode) {
  if (!kestravol::IsPositive(tol)) return;  // +0, -0, negatives and NaN are refused
  if (count < 1) return;
  if (values == nullptr) return;  // nothing can be read through a null pointer

  kestravol::FpGuard guard;
  try {
    kestravol::SmtNormRun(count, values, tol, kestravol::ClampSmoothMode(smooth_mode),
                          kestravol::ClampMeanMode(mean_mode));
  } catch (...) {
    // Exhausted storage: the run has stopped at the step that could not get
    // its series, and the store holds the state after the last completed step.
  }
}

double KESTRAVOL_CALL GetVSmooth(std::int32_t index) {
  return ReadElement(Store().VSmooth, index);
}

double KESTRAVOL_CALL GetVNormal(std::int32_t index) {
  return ReadElement(Store().VNormal, index);
}

double KESTRAVOL_CALL GetMeanVal() {
  return Store().MeanVal;
}

double KESTRAVOL_CALL GetDStdDev() {
  return Store().DStdDev;
}

}  // extern "C"
