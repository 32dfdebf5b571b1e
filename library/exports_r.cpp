// ArrSmtNormR: the reentrant library's whole outside surface.
//
// Nothing leaves through it but its status and the results it writes into
// the caller's storage: no pointer of its own, no state kept between calls.
#include <cstdint>
#include <initializer_list>

#include "core/reentrant_run.hpp"
#include "library/arguments.hpp"
#include "library/export_r.hpp"
#include "library/fp_guard.hpp"
#include "library/outcome_r.hpp"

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

// Whether the `a_bytes` bytes at `a` and the `b_bytes` bytes at `b` share a
// byte. The addresses are compared as integers, in 64 bits, so that no end
// wraps around on a 32-bit build.
bool Overlap(const void* a, std::uint64_t a_bytes, const void* b, std::uint64_t b_bytes) {
  const std::uint64_t x = reinterpret_cast<std::uintptr_t>(a);
  const std::uint64_t y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + b_bytes && y < x + a_bytes;
}

// The arrangements of the caller's storage that the run cannot work in: the
// run writes `smoothed` and `normal` while it still reads each of them, so
// they must be apart; each may be `values` itself, which the run reads in
// full before it writes there, but not overlap it otherwise; and the two
// numbers, written last, must lie apart from the arrays and each other.
bool CannotWorkIn(std::int32_t count, const double* values, const double* smoothed,
                  const double* normal, const double* mean, const double* dev) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(double);
  const std::uint64_t one = sizeof(double);
  if (Overlap(smoothed, bytes, normal, bytes)) return true;
  if (smoothed != values && Overlap(smoothed, bytes, values, bytes)) return true;
  if (normal != values && Overlap(normal, bytes, values, bytes)) return true;
  for (const double* number : {mean, dev}) {
    if (Overlap(number, one, values, bytes) || Overlap(number, one, smoothed, bytes) ||
        Overlap(number, one, normal, bytes)) {
      return true;
    }
  }
  return Overlap(mean, one, dev, one);
}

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
  if (CannotWorkIn(count, values, smoothed, normal, mean, dev)) return KESTRAVOL_REFUSED_OVERLAP;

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
