// The shared library loaded at run time, as a host loads it.
#pragma once

#include <cstdint>
#include <string>

namespace kestravol::testing {

class LoadedLibrary {
 public:
  using RunFn = void (*)(double, std::int32_t, const double*, std::int32_t, std::int32_t);
  using ElementFn = double (*)(std::int32_t);
  using NumberFn = double (*)();

  // Loads the library and resolves the five functions; aborts the test
  // program when either fails.
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  RunFn ArrSmtNorm = nullptr;
  ElementFn GetVSmooth = nullptr;
  ElementFn GetVNormal = nullptr;
  NumberFn GetMeanVal = nullptr;
  NumberFn GetDStdDev = nullptr;

 private:
  void* handle_ = nullptr;
};

}  // namespace kestravol::testing
