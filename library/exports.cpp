// The five exported functions: the library's whole outside surface.
//
// Nothing leaves through them but their results: no pointer into the store,
// no status (a run that ran out of storage has stopped at that step, with
// its own series released and the store as far as it got).
#include <cstdint>

#include "core/core.hpp"
#include "library/arguments.hpp"
#include "library/export.hpp"
#include "library/fp_guard.hpp"
#include "library/st0_return.hpp"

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
  // The interface has no error channel: a run stopped for want of storage
  // ends here like a completed one.
  static_cast<void>(kestravol::SmtNormRun(count, values, tol,
                                          kestravol::ClampSmoothMode(smooth_mode),
                                          kestravol::ClampMeanMode(mean_mode)));
}

double KESTRAVOL_CALL GetVSmooth(std::int32_t index) {
  return kestravol::ReturnValue(ReadElement(Store().VSmooth, index));
}

double KESTRAVOL_CALL GetVNormal(std::int32_t index) {
  return kestravol::ReturnValue(ReadElement(Store().VNormal, index));
}

double KESTRAVOL_CALL GetMeanVal() {
  return kestravol::ReturnValue(Store().MeanVal);
}

double KESTRAVOL_CALL GetDStdDev() {
  return kestravol::ReturnValue(Store().DStdDev);
}

}  // extern "C"
