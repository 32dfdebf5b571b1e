// A recording, failure-injecting replacement of the library's storage
// functions, TakeStorage and GiveBackStorage (common/storage.hpp), for the
// test programs that link it.
//
// The library takes storage in exactly one place, and those two functions
// are a file of their own, so a test program that defines them gets its own
// in place of the library's: the library under test is the library that
// ships. Only the library's series go through them, so what is logged is
// exactly the series the library created and released.
//
// While a WatchedStorage lives, every attempt is logged with its size and
// block, and the attempt numbered `fail_at` can be made to fail, as
// exhausted storage would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestravol::testing {

struct StorageEvent {
  enum class Kind { kTaken, kFailed, kGivenBack };
  Kind kind;
  const void* ptr;    // the block (null for a failed attempt)
  std::size_t bytes;  // its size, as the library states it
};

// Watches the library's storage while it lives; the log starts empty. The
// attempt numbered `fail_at` (1 = the first) fails; 0 fails none.
class WatchedStorage {
 public:
  explicit WatchedStorage(std::int64_t fail_at = 0);
  ~WatchedStorage();
  WatchedStorage(const WatchedStorage&) = delete;
  WatchedStorage& operator=(const WatchedStorage&) = delete;

  // Of the blocks of exactly `bytes` bytes logged so far: how many were
  // taken, how many of those are still held, and the most held at once.
  [[nodiscard]] int Taken(std::size_t bytes) const;
  [[nodiscard]] int Held(std::size_t bytes) const;
  [[nodiscard]] int PeakHeld(std::size_t bytes) const;
};

// What the last watch logged, in order; read it after the watch has ended.
std::span<const StorageEvent> LoggedEvents();
// True when the log ran out of room and dropped events.
bool LogOverflowed();

// Blocks the library holds now, watched or not.
std::int64_t HeldBlocks();

}  // namespace kestravol::testing
