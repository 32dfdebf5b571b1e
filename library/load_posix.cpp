// Load and unload of the shared library on ELF platforms.
#include <cstdlib>

#include "core/core.hpp"
#include "fast/fast.hpp"
#include "library/fp_guard.hpp"

namespace {

// Load: the store starts empty, the loading thread gets the model's x87
// precision, and the fast paths' level is lowered where KESTRAVOL_SIMD asks
// (plain, sse2, avx2 or avx512; any other value is ignored, and no value
// raises the level beyond what the CPU has).
__attribute__((constructor)) void OnLoad() {
  kestravol::StoreLoad();
  kestravol::SetModelPrecision();
  kestravol::fast::Level level;
  if (kestravol::fast::LevelFromName(std::getenv("KESTRAVOL_SIMD"), level)) {
    kestravol::fast::SetLevel(level);
  }
}

// Unload, by dlclose or at process exit: VSmooth is released, then VNormal.
__attribute__((destructor)) void OnUnload() {
  kestravol::StoreUnload();
}

}  // namespace
