// How the reentrant library's runs end for the caller: the status of an
// outcome, the outputs of a stopped run, and the text of each status
// (KestravolStatusText).
#include "library/outcome_r.hpp"

#include <cstdint>
#include <cstring>

#include "library/export_r.hpp"

namespace kestravol {

// The switch has no default: kNoStorage breaks out to the final return, and a value outside the
// listed cases lands there too, so an unexpected outcome is reported as stopped and not as
// complete.
std::int32_t StatusCode(Status status) {
  switch (status) {
    case Status::kDone:
      return KESTRAVOL_OK;
    case Status::kCancelled:
      return KESTRAVOL_CANCELLED;
    case Status::kNoStorage:
      break;
  }
  return KESTRAVOL_NO_STORAGE;
}

// Copying the integer's bytes with memcpy avoids writing through a pointer of the wrong type. A
// count of zero or less writes nothing.
void FillNaN(double* at, std::int64_t count) {
  constexpr std::uint64_t kNaNBits = 0x7FF8000000000000u;
  for (std::int64_t i = 0; i < count; ++i) std::memcpy(&at[i], &kNaNBits, sizeof kNaNBits);
}

// Where smoothed or normal is the caller's values array itself, this overwrites the input as well.
// No pointer is checked here, so all four must be non-null, with room for count elements in the
// first two.
void FillStopped(std::int32_t count, double* smoothed, double* normal, double* mean, double* dev) {
  FillNaN(smoothed, count);
  FillNaN(normal, count);
  FillNaN(mean, 1);
  FillNaN(dev, 1);
}

}  // namespace kestravol

// Each text is a string literal, valid for the life of the loaded library, so the caller must not
// free or change it. The parameter is a plain integer, so any number may be passed: one without a
// case gets the default text, not null.
extern "C" const char* KESTRAVOL_CALL KestravolStatusText(std::int32_t status) {
  switch (status) {
    case KESTRAVOL_OK:
      return "the run is complete";
    case KESTRAVOL_REFUSED_TOL:
      return "refused: tol is not greater than zero";
    case KESTRAVOL_REFUSED_COUNT:
      return "refused: count is below 1";
    case KESTRAVOL_REFUSED_VALUES:
      return "refused: values is a null pointer";
    case KESTRAVOL_REFUSED_SMOOTHED:
      return "refused: smoothed is a null pointer";
    case KESTRAVOL_REFUSED_NORMAL:
      return "refused: normal is a null pointer";
    case KESTRAVOL_REFUSED_MEAN:
      // One code serves both exports, hence both parameter names in the text.
      return "refused: mean (means) is a null pointer";
    case KESTRAVOL_REFUSED_DEV:
      return "refused: dev (devs) is a null pointer";
    case KESTRAVOL_NO_STORAGE:
      // 2^29 doubles of 8 bytes take 2^32 bytes, one more than the largest 32-bit size.
      return "stopped: no storage for a series of count values (2^29 or more)";
    case KESTRAVOL_CANCELLED:
      return "stopped: the progress callback cancelled the run";
    case KESTRAVOL_REFUSED_OVERLAP:
      return "refused: the arrays overlap in a way the run cannot work in";
    case KESTRAVOL_REFUSED_SERIES:
      return "refused: series is below 0";
    case KESTRAVOL_REFUSED_STRIDE:
      return "refused: a stride is below count, its rows exceed the address space, or smoothed "
             "is values at another stride";
    case KESTRAVOL_REFUSED_STATUSES:
      return "refused: statuses is a null pointer";
    case KESTRAVOL_REFUSED_WORKERS:
      return "refused: workers is below 1";
    case KESTRAVOL_REFUSED_WINDOW:
      return "refused: window is below 1 or above count";
    default:
      return "unknown status";
  }
}
