// Range restoration and the smoothing modes.
#pragma once

#include <cstdint>

#include "common/formulas.hpp"
#include "common/loops.hpp"
#include "common/series.hpp"
#include "common/status.hpp"
#include "fast/fast.hpp"

namespace kestravol {

// RestoreRange's update: with the range `found` that its ascending scan
// found in the n values at `values`, each value mapped linearly onto
// low..high is handed to sink(i, value), descending (StretchValues). Where
// restoration leaves a series untouched (an empty or reversed target range,
// a degenerate or NaN range found), each value is handed on unchanged.
template <class Sink>
inline void RestoreRange(const double* values, std::int32_t n, double low, double high,
                         ValueRange found, Sink&& sink) {
  if (!MapApplies(found, low, high)) {
    StretchValues(values, n, nullptr, sink);
    return;
  }
  const LinearMap map = MapOnto(found, low, high);
  StretchValues(values, n, &map, sink);
}

// RestoreRange once its scan is known to find `found` in the n values at
// `values`, updated in place, for callers that take the values into the scan
// while they make them (the smoothing modes do).
void RestoreRange(double* values, std::int32_t n, double low, double high, ValueRange found);

// Watches the passes of smoothing mode 1: after each pass, on_pass gets the
// number of passes made so far and that pass's change. Returning false stops
// the loop there.
struct PassObserver {
  bool (*on_pass)(void* context, std::int32_t passes, double change);
  void* context;
};

// The pass limit of mode 1: the loop ends once the number of passes exceeds
// it, so at most kPassLimit + 1 = 10001 passes run.
inline constexpr std::int32_t kPassLimit = 10000;

// The change that mode 1's first test compares with 0.0; finite, so that a
// tolerance of 1e90 or more ends the loop before any pass.
inline constexpr double kChangeStart = 1e90;

// The series SmoothSeries creates for itself: mode 1's work copy and last
// copy, or in modes 0 and 2 the pass's scratch (in `work`). A caller that
// runs series of one length again and again holds them from run to run, so
// that a repeated run renews them (Series::Renew): nothing is taken, and
// their storage, never written, takes no fresh pages either.
struct SmoothingSeries {
  Series work;
  Series last;

  void Release() noexcept {
    work.Release();
    last.Release();
  }
};

// Smooths the values read from `values`, either the series' own storage or
// series.Count() values apart from it, into `series`: mode 0 one pass
// stretched back onto the input's range, mode 1 passes repeated, each
// stretched back onto it, until successive root-mean-square changes settle
// within `tol` (at most 10001 passes), mode 2 one pass and nothing else.
// Other modes, and series of fewer than 3 values, hand the values over
// unchanged.
//
// Modes 0 and 2 create the scratch of a pass and make their pass in the
// series' own storage (SmoothPassInto), mode 0 taking the pass's values into
// RestoreRange's scan as they are made. Mode 1 creates its two copies, the
// work copy and the last copy, and nothing per pass: between passes the two
// copies are equal, so the series itself holds the values of both, the work
// copy's storage serves every pass as the pass's destination, and the last
// copy's storage is never written (see ConvergePass). kNoStorage when a
// series could not be created; kCancelled when `observer` stopped mode 1,
// the series then holding the values of the last pass made.
//
// The series is written only once every creation has succeeded, so on
// kNoStorage it is unwritten. When `scratch` is not
// null (series.Count() values apart from the series; it may be `values`, as
// in SmoothValues), mode 1's passes are made there: its work
// copy is still created, so that the run stops for want of storage where it
// would, but its storage is never written.
//
// With `kept` (when not null), its own series are `kept`'s, renewed to the
// series' length in the same order and at the same points instead of
// created afresh, and left held on return, on kNoStorage too (the one that
// failed is then empty); the caller releases them when it chooses. Those
// of `kept` that the run does not create (the last copy outside mode 1,
// both where nothing is smoothed) are released first, so that `kept`
// holds only what this run created.
[[nodiscard]] Status SmoothSeries(std::int32_t smooth_mode, const double* values, Series& series,
                                  double tol, const PassObserver* observer, double* scratch,
                                  SmoothingSeries* kept = nullptr);

// The smoothing of SmoothSeries from the n values at `values` into
// `smoothed`, with the same results, passes and observer calls bit for bit,
// taking no storage at all. `smoothed` is `values` itself or n values apart
// from it. Mode 1 copies the values into `smoothed` before anything else and
// makes every pass in `scratch`, n values apart from `smoothed`, which may be
// `values` itself: mode 1 reads `values` only in that copy, and no other mode
// touches `scratch`. A mode outside 0..2, and n < 3, hand the values over
// unchanged. On kCancelled `smoothed` holds the values of the last pass made
// and `scratch` that pass's unstretched values.
[[nodiscard]] Status SmoothValues(std::int32_t smooth_mode, const double* values, double* smoothed,
                                  double* scratch, std::int32_t n, double tol,
                                  const PassObserver* observer);

// One pass of mode 1 over n >= 3 values, in two sweeps, with the values and
// the change of the steps of a pass: Smooth3 of the work copy, whose values
// `last` holds, into `scratch`, with RestoreRange's scan taking the values as
// they are made; then RestoreRange's update onto low..high, each value taken
// into the descending difference sum against the last copy and written into
// `last`, which afterwards holds both copies. `scratch` (n values, distinct
// from `last`) is written in full before it is read. Returns the change, the
// root mean square of the differences.
double ConvergePass(double* last, double* scratch, std::int32_t n, double low, double high);

}  // namespace kestravol
