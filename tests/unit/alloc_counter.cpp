/*
 * Global new and delete go through malloc and free, tallying blocks of the one watched size. An
 * AllocationCounter sets that size and zero ends the watch. The tallies are shared globals, so
 * counters must not overlap: a second resets the first's.
 */
#include "unit/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> watched{0};
std::atomic<int> count{0};
std::atomic<int> live{0};
std::atomic<int> peak{0};

void* Allocate(std::size_t bytes) {
  // malloc(0) may return null, which would pass for exhausted memory.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  if (bytes != 0 && bytes == watched.load()) {
    ++count;
    const int now = ++live;
    if (now > peak) peak = now;
  }
  return p;
}

void Free(void* p, std::size_t bytes) {
  // Freeing a block older than the counter takes live below already_live, even below zero.
  if (p != nullptr && bytes != 0 && bytes == watched.load()) --live;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t bytes) {
  return Allocate(bytes);
}
void* operator new[](std::size_t bytes) {
  return Allocate(bytes);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t bytes) noexcept {
  Free(p, bytes);
}
void operator delete[](void* p, std::size_t bytes) noexcept {
  Free(p, bytes);
}

namespace kestravol::testing {

AllocationCounter::AllocationCounter(std::size_t bytes, int already_live) {
  count = 0;
  live = already_live;
  peak = already_live;
  // Set last, so no matching allocation is tallied before the reset is complete.
  watched = bytes;
}
AllocationCounter::~AllocationCounter() {
  watched = 0;
}
int AllocationCounter::Count() const {
  return count.load();
}
int AllocationCounter::Live() const {
  return live.load();
}
int AllocationCounter::Peak() const {
  return peak.load();
}

}  // namespace kestravol::testing
