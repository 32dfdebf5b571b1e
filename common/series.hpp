// Series: an owned, contiguous array of binary64 values with its element
// count. A new series of length N holds N values of +0.0, unless its creator
// asks for it unfilled because it writes every element before reading any.
//
// Creating a series is the library's only way of taking storage. When the
// storage cannot be had, creation throws std::bad_alloc; the operations in
// progress then unwind innermost first, each series releasing its storage as
// it goes out of scope. The exported functions stop the exception at the
// library boundary.
#pragma once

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
  // `count` values of +0.0. Throws std::bad_alloc when storage is exhausted
  // or `count` is kMaxCount or more; a negative count makes an empty series.
  explicit Series(std::int32_t count);
  // The same creation (the same allocation, the same failures) without the
  // fill with zeros: the elements hold whatever the storage held, so the
  // creator must write all of them before any is read.
  Series(std::int32_t count, Unfilled);
  ~Series() { Release(); }

  Series(Series&& other) noexcept : data_(other.data_), count_(other.count_) {
    other.data_ = nullptr;
    other.count_ = 0;
  }
  Series& operator=(Series&& other) noexcept;
  Series(const Series&) = delete;
  Series& operator=(const Series&) = delete;

  // Frees the storage; the series is empty afterwards.
  void Release() noexcept;

  // Replaces the series by a new unfilled one of `count` values, with the
  // outcome of Release() followed by Series(count, kUnfilled): the old
  // storage is given up before the new is taken, and a failed creation
  // leaves the series empty. Storage that already holds exactly `count`
  // values is kept instead, which is the same creation at no cost: nothing
  // is allocated, so nothing can fail, and its pages are already in use.
  void Renew(std::int32_t count);

  // Sets every element to +0.0 (whose bit pattern is all zeros).
  void FillZeros() noexcept {
    if (data_ != nullptr) std::memset(data_, 0, static_cast<std::size_t>(count_) * sizeof(double));
  }

  // Exchanges the storage (and counts) of two series; no element moves.
  void Swap(Series& other) noexcept {
    double* const data = data_;
    const std::int32_t count = count_;
    data_ = other.data_;
    count_ = other.count_;
    other.data_ = data;
    other.count_ = count;
  }

  [[nodiscard]] std::int32_t Count() const { return count_; }
  [[nodiscard]] double* Data() { return data_; }
  [[nodiscard]] const double* Data() const { return data_; }
  double& operator[](std::int32_t i) { return data_[i]; }
  const double& operator[](std::int32_t i) const { return data_[i]; }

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
