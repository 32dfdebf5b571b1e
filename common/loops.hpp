// The loops over a series that every variant of the library shares: the
// range scan, the stretch and the three-point pass, each written once over
// the formulas and handing its values to a sink. The plain kernels run
// them, and the fast kernels hand them what they cannot decide.
#pragma once

#include <cassert>
#include <cstdint>

#include "common/formulas.hpp"

namespace kestravol {

// The range scan of n values, ascending or descending (the direction
// decides where a NaN or a signed zero is met; see ScanValue).
template <class E = Ext>
inline void ScanValues(const double* values, std::int32_t n, bool ascending, ValueRange& found) {
  if (ascending) {
    for (std::int32_t i = 0; i < n; ++i) ScanValue<E>(values[i], found);
  } else {
    for (std::int32_t i = n - 1; i >= 0; --i) ScanValue<E>(values[i], found);
  }
}

// The stretch loop, which every stretch of the library runs: each of the n
// values at `values` under `map` (handed on unchanged where `map` is null)
// handed to sink(i, value), from the highest index down. The map is
// elementwise, so the order changes no value; it descends so that smoothing
// mode 1's difference sum, which must descend, can take the values as they
// are made. The sink may write value i over values[i].
template <class E = Ext, class Sink>
inline void StretchValues(const double* values, std::int32_t n, const LinearMap* map, Sink&& sink) {
  if (map == nullptr) {
    for (std::int32_t i = n - 1; i >= 0; --i) sink(i, values[i]);
    return;
  }
  const E slope(map->slope), intercept(map->intercept);
  for (std::int32_t i = n - 1; i >= 0; --i) sink(i, Stretched<E>(slope, intercept, values[i]));
}

// Where a pass's values go: into storage of their own, or over the source
// values they are made from.
enum class PassInto { kSeparate, kPlace };

// The interior values begin .. end - 1 of a pass (0 < begin, end < n), each
// handed to sink(i, value) in ascending order of i; `below` is the original
// value at begin - 1. With kPlace the sink may write value i over source[i]:
// the loop reads source[i + 1] and source[i] before it hands over value i
// and never reads source[i] or below again, keeping the one original it
// still needs from below aside; with kSeparate it reads every operand from
// the source. Returns the original value at end - 1, the `below` of the
// values that follow.
template <PassInto kInto, class E = Ext, class Sink>
inline double InteriorValues(const double* source, std::int32_t begin, std::int32_t end,
                             double below, Sink&& sink) {
  for (std::int32_t i = begin; i < end; ++i) {
    if constexpr (kInto == PassInto::kPlace) {
      const double here = source[i];
      const double value = Interior<E>(here, source[i + 1], below);
      below = here;
      sink(i, value);
    } else {
      sink(i, Interior<E>(source[i], source[i + 1], source[i - 1]));
    }
  }
  if constexpr (kInto == PassInto::kPlace) {
    return below;
  } else {
    return end > begin ? source[end - 1] : below;
  }
}

// The pass loop, which every pass of the library runs: the n >= 3 values at
// `source` smoothed, each handed to sink(i, value) in ascending order of i.
// Every output comes from source values only, so the order of production
// changes no value; ascending order lets a range scan, which must ascend,
// take the values as they are made. kPlace as for InteriorValues; the three
// originals of the last value are kept aside too.
template <PassInto kInto = PassInto::kSeparate, class E = Ext, class Sink>
inline void PassValues(const double* source, std::int32_t n, Sink&& sink) {
  assert(n >= 3);
  const double end = source[n - 1], end_next = source[n - 2], end_next2 = source[n - 3];
  const double first = source[0];
  sink(0, EndPoint<E>(first, source[1], source[2]));
  InteriorValues<kInto, E>(source, 1, n - 1, first, sink);
  sink(n - 1, EndPoint<E>(end, end_next, end_next2));
}

}  // namespace kestravol
