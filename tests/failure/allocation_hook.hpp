// A recording, failure-injecting replacement of the global allocation
// functions, linked only into the storage-failure test program.
//
// The library takes storage in exactly one place: creating a Series calls
// plain global ::operator new. That function is replaceable by any program,
// so this test program supplies its own and can make any chosen creation
// throw std::bad_alloc. The library that ships is thus the library under
// test, with no test-only branch or hook compiled into it.
//
// Only the thread that armed the hook is watched, and only while it is
// armed: GoogleTest's own allocations, before and after the call under test,
// are neither counted nor failed. While armed, every allocation attempt is
// logged with its size, so a test can check that each one really was a
// series of the run's length: an allocation of any other kind would show up
// there instead of silently shifting which creation counts as the k-th.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestravol::testing {

struct AllocEvent {
  enum class Kind { kNew, kFailed, kDelete };
  Kind kind;
  const void* ptr;    // the block (null for a failed attempt)
  std::size_t bytes;  // requested size (0 for a delete)
};

// Arms the hook on the calling thread; the log starts empty. The attempt
// numbered `fail_at` (1 = the first) throws std::bad_alloc instead of
// allocating; 0 fails none. Disarmed when the object goes out of scope.
class ArmedAllocations {
 public:
  explicit ArmedAllocations(std::int64_t fail_at = 0);
  ~ArmedAllocations();
  ArmedAllocations(const ArmedAllocations&) = delete;
  ArmedAllocations& operator=(const ArmedAllocations&) = delete;
};

// What the last armed period logged, in order. Read it after disarming.
std::span<const AllocEvent> LoggedEvents();
// True when the log ran out of room and dropped events.
bool LogOverflowed();

// Blocks obtained through the global allocation functions and not yet
// released, by any thread, armed or not.
std::int64_t LiveBlocks();

}  // namespace kestravol::testing
