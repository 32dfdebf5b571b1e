// Load and unload of the shared library on ELF platforms.
#include "core/core.hpp"
#include "library/fast_level.hpp"
#include "library/fp_guard.hpp"

namespace {

// Load: the store starts empty, the loading thread gets the model's x87
// precision, and the fast paths' level is lowered where KESTRAVOL_SIMD asks.
__attribute__((constructor)) void OnLoad() {
  kestravol::StoreLoad();
  kestravol::SetModelPrecision();
  kestravol::LimitFastPathsFromEnvironment();
}

// Unload, by dlclose or at process exit: VSmooth is released, then VNormal.
__attribute__((destructor)) void OnUnload() {
  kestravol::StoreUnload();
}

}  // namespace
