// Counts the storage the library takes: the test binary replaces the global
// allocation functions, the one path by which a series gets its storage.
#pragma once

#include <cstddef>

namespace kestravol::testing {

// Counts allocations of exactly `bytes` bytes while alive.
class AllocationCounter {
 public:
  // `already_live`: blocks of that size that exist already and may be freed.
  explicit AllocationCounter(std::size_t bytes, int already_live = 0);
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  [[nodiscard]] int Count() const;
  // Allocations of that size not yet freed.
  [[nodiscard]] int Live() const;
  // The most such blocks alive at once.
  [[nodiscard]] int Peak() const;
};

}  // namespace kestravol::testing
