// ArrSmtNormR: the reentrant library's whole outside surface.
//
// Nothing leaves through it but its status and the results it writes into
// the caller's storage: no pointer of its own, no state kept between calls.
#include <cstdint>

#include "core/reentrant_run.hpp"
#include "library/arguments.hpp"
#include "library/export_r.hpp"
#include "library/fp_guard.hpp"
#include "library/outcome_r.hpp"
#include "library/placement.hpp"

namespace {

// The caller's progress callback behind the core's PassObserver: called
// under the caller's own floating-point state, the model's put back after.
struct Progress {
  KestravolProgress callback;
  void* context;
  const kestravol::FpGuard* guard;
  const kestravol::X87Keeper* x87;

  static bool OnPass(void* self, std::int32_t passes, double change) {
    const auto* p = static_cast<const Progress*>(self);
    const kestravol::CallerFpScope caller(*p->guard);
    p->x87->Restore();
    return p->callback(p->context, passes, change) == 0;
  }
};

}  // namespace

extern "C" std::int32_t KESTRAVOL_CALL ArrSmtNormR(double tol, std::int32_t count,
                                                   const double* values, std::int32_t smooth_mode,
                                                   std::int32_t mean_mode, double* smoothed,
                                                   double* normal, double* mean, double* dev,
                                                   KestravolProgress progress, void* context) {
  if (!kestravol::IsPositive(tol)) return KESTRAVOL_REFUSED_TOL;
  if (count < 1) return KESTRAVOL_REFUSED_COUNT;
  const std::int32_t refused = kestravol::RefusedPointer(values, smoothed, normal, mean, dev);
  if (refused != KESTRAVOL_OK) return refused;
  // The arrays as a batch of one row (library/placement.hpp).
  if (kestravol::CannotWorkIn(
          {count, 1, values, count, smoothed, normal, count, mean, dev, nullptr})) {
    return KESTRAVOL_REFUSED_OVERLAP;
  }

  kestravol::FpGuard guard;
  const kestravol::X87Keeper x87(progress != nullptr);
  Progress watch{progress, context, &guard, &x87};
  const kestravol::PassObserver observer{&Progress::OnPass, &watch};
  const kestravol::Status status =
      kestravol::SmtNormInto(count, values, tol, kestravol::ClampSmoothMode(smooth_mode),
                             kestravol::ClampMeanMode(mean_mode), smoothed, normal, *mean, *dev,
                             progress != nullptr ? &observer : nullptr);
  if (status != kestravol::Status::kDone) {
    kestravol::FillStopped(count, smoothed, normal, mean, dev);
  }
  return kestravol::StatusCode(status);
}
