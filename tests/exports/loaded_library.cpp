/*
 * Opens the library with dlopen, looks up each entry point by name, and closes the handle on
 * destruction, so the function pointers must not be called after that.
 */
#include "exports/loaded_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace kestravol::testing {

namespace {

template <typename Fn>
Fn Resolve(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "missing export %s: %s\n", name, dlerror());
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

LoadedLibrary::LoadedLibrary(const std::string& path) {
  // RTLD_NOW binds the library's undefined functions here, so an unresolved one fails this check
  // instead of a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    std::abort();
  }
  ArrSmtNorm = Resolve<RunFn>(handle_, "ArrSmtNorm");
  GetVSmooth = Resolve<ElementFn>(handle_, "GetVSmooth");
  GetVNormal = Resolve<ElementFn>(handle_, "GetVNormal");
  GetMeanVal = Resolve<NumberFn>(handle_, "GetMeanVal");
  GetDStdDev = Resolve<NumberFn>(handle_, "GetDStdDev");
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace kestravol::testing
