/*
 * Serves storage from the C heap.
 */
#include "common/storage.hpp"

#include <cstdlib>

namespace kestravol {

void* TakeStorage(std::size_t bytes) noexcept {
  // The bytes start uninitialised.
  return std::malloc(bytes);
}

void GiveBackStorage(void* storage, std::size_t /*bytes*/) noexcept {
  // Null does nothing here.
  std::free(storage);
}

}  // namespace kestravol
