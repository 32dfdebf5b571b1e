/*
 * Takes and gives back a series' storage, keeping a null pointer paired with a zero count so that
 * releasing an empty series does nothing.
 */
#include "common/series.hpp"

#include "common/storage.hpp"

namespace kestravol {

bool Series::Create(std::int32_t count, Unfilled) {
  Release();
  if (count <= 0) return true;
  // The largest count let through, 2^29 - 1, takes 4294967288 bytes, which a 32-bit size_t still
  // holds.
  if (count >= kMaxCount) return false;
  void* const storage = TakeStorage(static_cast<std::size_t>(count) * sizeof(double));
  if (storage == nullptr) return false;
  data_ = static_cast<double*>(storage);
  count_ = count;
  return true;
}

bool Series::Renew(std::int32_t count) {
  if (data_ != nullptr && count_ == count) return true;
  return Create(count, kUnfilled);
}

Series& Series::operator=(Series&& other) noexcept {
  // Without this test, self-assignment would free the values and leave the series empty.
  if (this != &other) {
    Release();
    data_ = other.data_;
    count_ = other.count_;
    other.data_ = nullptr;
    other.count_ = 0;
  }
  return *this;
}

void Series::Release() noexcept {
  // The size comes from count_, so this must run before count_ is cleared.
  if (data_ != nullptr) GiveBackStorage(data_, static_cast<std::size_t>(count_) * sizeof(double));
  data_ = nullptr;
  count_ = 0;
}

}  // namespace kestravol
