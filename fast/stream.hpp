// The stores of the kernels that write whole rows (the quotients, the
// batch's copy): where a row's vectors may stream past the cache, and one
// store of either kind. Written once over a lane type V; internal linkage,
// as in decide.hpp.
#pragma once

#include <cstdint>

namespace kestravol::fast {
namespace {

template <class V>
struct Streaming {
  using D = typename V::D;

  // The elements of a row at `to` before its first address aligned to a
  // vector (at most n), where streaming stores may begin; -1 where `to` is
  // not even aligned to a double, so that no vector of it can stream.
  static std::int32_t StreamHead(const double* to, std::int32_t n) {
    const auto at = reinterpret_cast<std::uintptr_t>(to);
    if (at % sizeof(double) != 0) return -1;
    constexpr std::uintptr_t kBytes = sizeof(D);
    const auto head = static_cast<std::int32_t>((kBytes - at % kBytes) % kBytes / sizeof(double));
    return head < n ? head : n;
  }
  // A vector stored at p, streaming past the cache (kStream, p aligned to
  // the vector) or not.
  template <bool kStream>
  static void Put(double* p, D v) {
    if constexpr (kStream) {
      V::Stream(p, v);
    } else {
      V::Store(p, v);
    }
  }
};

}  // namespace
}  // namespace kestravol::fast
