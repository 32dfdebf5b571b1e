// The library's one way of taking storage.
//
// Every series gets its storage here and gives it back here, and nothing else
// in the library allocates. The two functions live in a file of their own
// (common/storage.cpp), so that a test program can link its own definitions
// in their place, to count creations or to make any chosen one fail: the
// library under test is then the library that ships, with no test-only
// branch in it.
#pragma once

#include <cstddef>

namespace kestravol {

// `bytes` bytes of storage (bytes >= 1), or null when the storage is
// exhausted. Never throws.
[[nodiscard]] void* TakeStorage(std::size_t bytes) noexcept;

// Gives back storage that TakeStorage returned for `bytes` bytes.
void GiveBackStorage(void* storage, std::size_t bytes) noexcept;

}  // namespace kestravol
