/*
 * Implements the storage functions over malloc and free and records their calls in a fixed array
 * while a watch is on. Starting a watch resets the log and the attempt counter; ending it only
 * stops recording, so the log can still be read. log_mutex guards that shared state, while
 * held_blocks is atomic and counts outside watches too.
 */
#include "support/storage_hook.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "common/storage.hpp"

namespace kestravol::testing {

namespace {

constexpr std::size_t kLogCapacity = std::size_t{1} << 15;
// A fixed array, so logging takes no storage of its own.
std::array<StorageEvent, kLogCapacity> log_events;
std::size_t log_size = 0;
bool log_overflowed = false;
bool watching = false;
std::int64_t attempts = 0;
std::int64_t fail_at_attempt = 0;
std::mutex log_mutex;

std::atomic<std::int64_t> held_blocks{0};

void Log(StorageEvent::Kind kind, const void* ptr, std::size_t bytes) {
  if (log_size == kLogCapacity) {
    log_overflowed = true;
    return;
  }
  log_events[log_size++] = StorageEvent{kind, ptr, bytes};
}

// Walks the log for blocks of `bytes` bytes: taken, held at the end, most
// held at once.
struct SizeCount {
  int taken = 0;
  int held = 0;
  int peak = 0;
};

// For one size, the events taken, taken, given back, taken yield taken 3, held 2, peak 2. A block
// taken before the watch but given back during it lowers held without having raised it.
SizeCount CountOfSize(std::size_t bytes) {
  const std::lock_guard lock(log_mutex);
  SizeCount c;
  for (std::size_t i = 0; i < log_size; ++i) {
    const StorageEvent& e = log_events[i];
    if (e.bytes != bytes) continue;
    if (e.kind == StorageEvent::Kind::kTaken) {
      ++c.taken;
      ++c.held;
      if (c.held > c.peak) c.peak = c.held;
    } else if (e.kind == StorageEvent::Kind::kGivenBack) {
      --c.held;
    }
  }
  return c;
}

}  // namespace

WatchedStorage::WatchedStorage(std::int64_t fail_at) {
  const std::lock_guard lock(log_mutex);
  log_size = 0;
  log_overflowed = false;
  attempts = 0;
  fail_at_attempt = fail_at;
  watching = true;
}

WatchedStorage::~WatchedStorage() {
  const std::lock_guard lock(log_mutex);
  watching = false;
}

int WatchedStorage::Taken(std::size_t bytes) const {
  return CountOfSize(bytes).taken;
}
int WatchedStorage::Held(std::size_t bytes) const {
  return CountOfSize(bytes).held;
}
int WatchedStorage::PeakHeld(std::size_t bytes) const {
  return CountOfSize(bytes).peak;
}

std::span<const StorageEvent> LoggedEvents() {
  // A view of the log itself, not a copy: the next watch overwrites what it shows.
  return {log_events.data(), log_size};
}
bool LogOverflowed() {
  return log_overflowed;
}
std::int64_t HeldBlocks() {
  return held_blocks.load();
}

}  // namespace kestravol::testing

namespace kestravol {

using testing::StorageEvent;

void* TakeStorage(std::size_t bytes) noexcept {
  {
    const std::lock_guard lock(testing::log_mutex);
    // Attempts advance only while watching and start at 1, so a fail_at of 0 never matches. With
    // 3, the third call returns null before reaching malloc and later calls proceed.
    if (testing::watching && ++testing::attempts == testing::fail_at_attempt) {
      testing::Log(StorageEvent::Kind::kFailed, nullptr, bytes);
      return nullptr;
    }
  }
  void* const p = std::malloc(bytes);
  if (p == nullptr) return nullptr;
  testing::held_blocks.fetch_add(1);
  const std::lock_guard lock(testing::log_mutex);
  if (testing::watching) testing::Log(StorageEvent::Kind::kTaken, p, bytes);
  return p;
}

void GiveBackStorage(void* storage, std::size_t bytes) noexcept {
  if (storage == nullptr) return;
  {
    const std::lock_guard lock(testing::log_mutex);
    // Logged before the free: afterwards another thread could receive the same address and log it
    // as taken first.
    if (testing::watching) testing::Log(StorageEvent::Kind::kGivenBack, storage, bytes);
  }
  testing::held_blocks.fetch_sub(1);
  std::free(storage);
}

}  // namespace kestravol
