// The five exported functions: the library's whole outside surface.
//
// Nothing leaves through them but their results: no pointer into the store,
// no status (a run that ran out of storage has stopped at that step, with
// its own series released and the store as far as it got).
#include <bit>
#include <cstdint>

#include "core/core.hpp"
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

// tol > 0.0, decided on the bit pattern: a floating-point comparison of a NaN
// or subnormal tolerance would raise flags in the host's floating-point state
// (or trap, where the host has unmasked them) before the guard is in place,
// and a refused call touches nothing but its arguments. Positive values from
// the smallest subnormal up to +infinity are exactly the patterns 1 to
// 0x7FF0000000000000; negative values, negative zero and NaNs lie outside.
bool IsPositive(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return bits >= 1 && bits <= 0x7FF0000000000000u;
}

}  // namespace

extern "C" {

void KESTRAVOL_CALL ArrSmtNorm(double tol, std::int32_t count, const double* values,
                               std::int32_t smooth_mode, std::int32_t mean_mode) {
  if (!IsPositive(tol)) return;  // +0, -0, negatives and NaN are refused
  if (count < 1) return;
  if (values == nullptr) return;  // nothing can be read through a null pointer

  kestravol::FpGuard guard;
  if (smooth_mode < -1) smooth_mode = -1;
  if (smooth_mode > 2) smooth_mode = 2;
  if (mean_mode < 0) mean_mode = 0;
  if (mean_mode > 2) mean_mode = 2;

  // The interface has no error channel: a run stopped for want of storage
  // ends here like a completed one.
  static_cast<void>(kestravol::SmtNormRun(count, values, tol, smooth_mode, mean_mode));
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
