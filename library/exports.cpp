// The five exported functions: the library's whole outside surface.
//
// Nothing leaves through them but their results: no exception (an exhausted
// run is stopped here, after it has unwound and released its own series), no
// pointer into the store.
#include <new>

#include "core/core.hpp"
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
  // First of all, even before the refusal test: comparing a NaN or subnormal
  // tolerance raises flags in the host's MXCSR, or traps when the host has
  // unmasked that exception.
  kestravol::FpGuard guard;
  if (!(tol > 0.0)) return;  // +0, -0, negatives and NaN are refused
  if (count < 1) return;
  if (values == nullptr) return;  // nothing can be read through a null pointer
  if (smooth_mode < -1) smooth_mode = -1;
  if (smooth_mode > 2) smooth_mode = 2;
  if (mean_mode < 0) mean_mode = 0;
  if (mean_mode > 2) mean_mode = 2;

  try {
    kestravol::SmtNormRun(count, values, tol, smooth_mode, mean_mode);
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
