#include "core/core.hpp"

#include "common/modes.hpp"
#include "smoothing/modes.hpp"

namespace kestravol {

namespace {

// Holds the store without a destructor of its own: its series are released
// by StoreUnload, at the point the platform's unload handling chooses, never
// again by static destruction at some other moment.
union StoreHolder {
  constexpr StoreHolder() : store() {}
  ~StoreHolder() {}
  ResultStore store;
};

constinit StoreHolder holder;

}  // namespace

ResultStore& Store() {
  return holder.store;
}

void StoreLoad() noexcept {
  ResultStore& s = holder.store;
  s.MeanVal = 0.0;
  s.DStdDev = 0.0;
  s.VSmooth.Release();
  s.VNormal.Release();
  s.ReleaseRunSeries();
}

void StoreUnload() noexcept {
  holder.store.VSmooth.Release();
  holder.store.VNormal.Release();
  holder.store.ReleaseRunSeries();
}

namespace {

// Steps 7 to 11, once the store has its two new series (unfilled). Every
// result is the one the steps give; the storage each lives in is chosen so
// that as little as possible is written.
Status SmoothAndStandardize(ResultStore& store, std::int32_t count, const double* values,
                            double tol, std::int32_t smooth_mode, std::int32_t mean_mode) {
  // Step 7. The working series is created in every mode, so a run that
  // cannot have it stops here in every mode. Its values live in VSmooth,
  // which by step 10 holds them bit for bit, so its own storage is never
  // written (it costs nothing beyond creation). It is held in the store
  // after the run, and renewed by the next run of this length.
  if (!store.Working.Renew(count)) return Status::kNoStorage;

  if (smooth_mode == KESTRAVOL_SMOOTH_NONE) {
    // Nothing is smoothed: VSmooth takes the host's values as they are,
    // written as the mean's sum reads them, and Standardize reads the
    // host's values, bit for bit what VSmooth then holds. What an earlier
    // run's smoothing left is let go, so that the store holds only what
    // this run created (SmoothSeries does the same for the series it does
    // not create).
    store.Smoothing.Release();
    Standardize(count, values, store.VNormal.Data(), store.MeanVal, store.DStdDev, mean_mode,
                store.VSmooth.Data());
    return Status::kDone;
  }
  // Steps 8 and 9 in one: smoothing reads the host's values and writes
  // VSmooth (modes 0 and 2 in their pass, mode 1 in its first copy). Mode
  // 1's passes are made in VNormal, which Standardize then writes in full,
  // so they run in pages that a run of the same length before has put in
  // use, and the work copy's own storage is never written.
  const Status smoothed = SmoothSeries(smooth_mode, values, store.VSmooth, tol, nullptr,
                                       store.VNormal.Data(), &store.Smoothing);
  if (smoothed != Status::kDone) return smoothed;
  Standardize(count, store.VSmooth, store.VNormal, store.MeanVal, store.DStdDev, mean_mode);
  return Status::kDone;
}

}  // namespace

Status SmtNormRun(std::int32_t count, const double* values, double tol, std::int32_t smooth_mode,
                  std::int32_t mean_mode) {
  ResultStore& store = holder.store;
  // The run's own series that an earlier run of another length left are
  // released first, so that they are never held beside this run's series.
  if (store.Working.Count() != count) store.ReleaseRunSeries();
  store.MeanVal = 0.0;
  store.DStdDev = 0.0;
  // Each old store series is released before its replacement is created, so
  // the two never exist at once; a failed creation leaves the series empty.
  // A store series that already has this run's length keeps its storage
  // (Renew).
  if (!store.VSmooth.Renew(count)) {
    store.ReleaseRunSeries();
    return Status::kNoStorage;
  }
  Status status = Status::kNoStorage;
  if (store.VNormal.Renew(count)) {
    status = SmoothAndStandardize(store, count, values, tol, smooth_mode, mean_mode);
    if (status == Status::kDone) return status;
  }
  store.ReleaseRunSeries();
  // From their creation on, the new store series hold count values of +0.0.
  // A completed run overwrites every one of them, so the zeros are written
  // only here, when a later step has stopped the run for want of storage (a
  // series whose own creation failed is empty, and stays so).
  store.VSmooth.FillZeros();
  store.VNormal.FillZeros();
  return status;
}

}  // namespace kestravol
