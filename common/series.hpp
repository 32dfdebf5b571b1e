// Series: an owned, contiguous array of binary64 values with its element
// count. A new series of length N holds N values of +0.0, unless its creator
// asks for it unfilled because it writes every element before reading any.
//
// Creating a series is the library's only way of taking storage, and the
// only thing in the library that can fail. A creation reports that failure
// by its result; the operations in progress then return at once, innermost
// first, each releasing its own series as they go out of scope, and report
// it on to their callers. No exception is involved anywhere.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

namespace kestravol {

// Asks for a series whose creator writes every element before any is read.
struct Unfilled {
  explicit Unfilled() = default;
};
inline constexpr Unfilled kUnfilled{};

class Series {
 public:
  // A series of this many values or more would not fit in 2^32 bytes, so it
  // counts as exhausted storage on every build, 32-bit or 64-bit alike.
  static constexpr std::int64_t kMaxCount = std::int64_t{1} << 29;

  constexpr Series() = default;
  ~Series() { Release(); }

  Series(Series&& other) noexcept : data_(other.data_), count_(other.count_) {
    other.data_ = nullptr;
    other.count_ = 0;
  }
  Series& operator=(Series&& other) noexcept;
  Series(const Series&) = delete;
  Series& operator=(const Series&) = delete;

  // Releases the series' storage, then gives it `count` values of +0.0.
  // False when the storage is exhausted or `count` is kMaxCount or more; the
  // series is then empty. A count of 0 or less makes an empty series.
  [[nodiscard]] bool Create(std::int32_t count) {
    if (!Create(count, kUnfilled)) return false;
    FillZeros();
    return true;
  }
  // The same creation (the same release first, the same storage taken, the
  // same failures) without the fill with zeros: the elements hold whatever
  // the storage held, so the creator must write all of them before any is
  // read.
  [[nodiscard]] bool Create(std::int32_t count, Unfilled);

  // Create(count, kUnfilled), except that storage that already holds exactly
  // `count` values is kept: the same creation at no cost, with nothing taken,
  // so nothing can fail, and its pages already in use.
  [[nodiscard]] bool Renew(std::int32_t count);

  // Frees the storage; the series is empty afterwards.
  void Release() noexcept;

  // Sets every element to +0.0 (whose bit pattern is all zeros).
  void FillZeros() noexcept {
    if (data_ != nullptr) std::memset(data_, 0, static_cast<std::size_t>(count_) * sizeof(double));
  }

  [[nodiscard]] std::int32_t Count() const { return count_; }
  [[nodiscard]] double* Data() { return data_; }
  [[nodiscard]] const double* Data() const { return data_; }
  double& operator[](std::int32_t i) {
    assert(i >= 0 && i < count_);
    return data_[i];
  }
  const double& operator[](std::int32_t i) const {
    assert(i >= 0 && i < count_);
    return data_[i];
  }

 private:
  double* data_ = nullptr;
  std::int32_t count_ = 0;
};

// Copies `count` values as their exact 64 bits (negative zeros, subnormals,
// infinities and NaN payloads unchanged). No arithmetic or floating-point
// load is involved, so even a signalling NaN arrives as it left.
inline void CopyBits(double* dest, const double* source, std::int32_t count) {
  if (count > 0) std::memmove(dest, source, static_cast<std::size_t>(count) * sizeof(double));
}

}  // namespace kestravol
