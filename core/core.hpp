// The result store and the run sequence of the five functions
// (standardisation, which every run shares, is core/standardize.hpp).
//
// The store is one set of four module-level items per loaded library,
// shared by every caller in the process and unguarded: a host serialises its
// calls, so no call overlaps a run (getters may overlap one another).
#pragma once

#include <cstdint>

#include "common/series.hpp"
#include "common/status.hpp"
#include "core/standardize.hpp"
#include "smoothing/modes.hpp"

namespace kestravol {

// The result store. Constant-initialised: before any run, and before the
// library's load handling has even run, both series are empty and both
// numbers are +0.0.
struct ResultStore {
  double MeanVal = 0.0;
  double DStdDev = 0.0;
  Series VSmooth;
  Series VNormal;
  // Not part of the results: the run's own series (the working series of
  // step 7 and those of smoothing), which a run creates but never writes,
  // held from one completed run to the next of the same length, so that a
  // repeated run takes no storage and touches no fresh page for them. They
  // hold only the series the last completed run created, all of its
  // length; a run of another length releases them before anything else,
  // and a run stopped for want of storage releases them all.
  Series Working;
  SmoothingSeries Smoothing;

  // Releases the run's own series.
  void ReleaseRunSeries() noexcept {
    Working.Release();
    Smoothing.Release();
  }
};

// The one store of this loaded library.
ResultStore& Store();

// Load: the store is empty. Unload: VSmooth is released, then VNormal, then
// the run's own series still held.
void StoreLoad() noexcept;
void StoreUnload() noexcept;

// The run behind an accepted call: count >= 1, `values` holds count readable
// doubles, tol > 0, modes already clamped. Rebuilds the whole store in these
// steps:
//    1, 2  MeanVal and DStdDev become +0.0;
//    3, 4  VSmooth is released, then given count values of +0.0;
//    5, 6  VNormal likewise;
//    7, 8  the working series is created and the host's values copied in;
//    9     VSmooth receives the host's values (smooth_mode -1) or the
//          working series once SmoothSeries has smoothed it;
//   10     Standardize of the run's smoothed or unchanged values into
//          VNormal, MeanVal and DStdDev;
//   11     the working series is released.
// The steps fix what the store holds at every point and where a run can fail
// for want of storage; which storage holds which values in between is the
// run's own choice (core.cpp): VSmooth holds the working series' final
// values bit for bit by step 10, and Standardize reads them there. The
// run's own series are held in the store until the next run (see
// ResultStore), so a run of the last completed run's length renews them
// where it would create them: nothing is taken there, so nothing can fail.
// kNoStorage when storage runs out: the run has stopped at that step, every
// series of the run is released, and the store holds the state after the
// last step that completed.
[[nodiscard]] Status SmtNormRun(std::int32_t count, const double* values, double tol,
                                std::int32_t smooth_mode, std::int32_t mean_mode);

}  // namespace kestravol
