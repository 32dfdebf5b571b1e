/*
 * Routes the global new and delete operators through Allocate and Release, which count outstanding
 * blocks and, on an armed thread, fail the chosen attempt and log events. Arming resets the log
 * and the attempt counter; disarming leaves them readable. Both are unsynchronized globals, so
 * only one thread may be armed at a time.
 */
#include "allocation_hook.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

namespace kestravol::testing {

namespace {

// Nothing here may allocate: these functions run inside operator new.
constexpr std::size_t kLogCapacity = std::size_t{1} << 15;
std::array<AllocEvent, kLogCapacity> log_events;
std::size_t log_size = 0;
bool log_overflowed = false;

std::int64_t attempts = 0;
std::int64_t fail_at_attempt = 0;
thread_local bool armed = false;

// Atomic because unarmed threads update it too.
std::atomic<std::int64_t> live_blocks{0};

void Log(AllocEvent::Kind kind, const void* ptr, std::size_t bytes) {
  if (log_size == kLogCapacity) {
    log_overflowed = true;
    return;
  }
  log_events[log_size++] = AllocEvent{kind, ptr, bytes};
}

void* Allocate(std::size_t bytes) {
  if (armed) {
    ++attempts;
    // Just one attempt fails: with fail_at 2, attempt 1 gets a block, attempt 2 throws and attempt
    // 3 is served again.
    if (attempts == fail_at_attempt) {
      Log(AllocEvent::Kind::kFailed, nullptr, bytes);
      throw std::bad_alloc();
    }
  }
  // malloc(0) may return null, which would look like exhaustion, so one byte is requested; the log
  // still records 0.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  live_blocks.fetch_add(1, std::memory_order_relaxed);
  if (armed) Log(AllocEvent::Kind::kNew, p, bytes);
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  if (armed) Log(AllocEvent::Kind::kDelete, p, 0);
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

ArmedAllocations::ArmedAllocations(std::int64_t fail_at) {
  log_size = 0;
  log_overflowed = false;
  attempts = 0;
  fail_at_attempt = fail_at;
  armed = true;
}

ArmedAllocations::~ArmedAllocations() {
  armed = false;
}

std::span<const AllocEvent> LoggedEvents() {
  // The span views log_events itself, so the next arming overwrites what it shows.
  return {log_events.data(), log_size};
}
bool LogOverflowed() {
  return log_overflowed;
}
std::int64_t LiveBlocks() {
  return live_blocks.load(std::memory_order_relaxed);
}

}  // namespace kestravol::testing

// The replaced global allocation functions (the aligned forms keep their
// own pairing and are left alone: nothing under test uses them).
void* operator new(std::size_t bytes) {
  return kestravol::testing::Allocate(bytes);
}
void* operator new[](std::size_t bytes) {
  return kestravol::testing::Allocate(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  // An injected failure must become null here, since an exception leaving a noexcept function
  // terminates the program.
  try {
    return kestravol::testing::Allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return kestravol::testing::Allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  kestravol::testing::Release(p);
}
void operator delete[](void* p) noexcept {
  kestravol::testing::Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  kestravol::testing::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  kestravol::testing::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  kestravol::testing::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  kestravol::testing::Release(p);
}
