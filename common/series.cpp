#include "common/series.hpp"

#include <new>

namespace kestravol {

Series::Series(std::int32_t count, Unfilled) {
  if (count <= 0) return;
  if (count >= kMaxCount) throw std::bad_alloc();
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
  // Plain global operator new: the one allocation path of the library, and a
  // replaceable function, so a test program can make any creation fail. It
  // is called as a function, not through a new-expression, so no compiler
  // may leave the allocation out: a run creates some series it never writes,
  // so that it runs out of storage exactly where its steps do.
  data_ = static_cast<double*>(::operator new(bytes));
  count_ = count;
}

Series::Series(std::int32_t count) : Series(count, kUnfilled) {
  FillZeros();
}

void Series::Renew(std::int32_t count) {
  if (data_ != nullptr && count_ == count) return;
  Release();
  *this = Series(count, kUnfilled);
}

Series& Series::operator=(Series&& other) noexcept {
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
  if (data_ != nullptr) {
#if defined(__cpp_sized_deallocation)
    ::operator delete(data_, static_cast<std::size_t>(count_) * sizeof(double));
#else
    ::operator delete(data_);
#endif
  }
  data_ = nullptr;
  count_ = 0;
}

}  // namespace kestravol
