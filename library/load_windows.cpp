// Load and unload of the DLL on Windows.
#include <windows.h>

#include "core/core.hpp"
#include "fast/fast.hpp"
#include "library/fp_guard.hpp"

namespace {

// The fast paths' level, lowered where the environment variable
// KESTRAVOL_SIMD asks (plain, sse2, avx2 or avx512; any other value is
// ignored, and no value raises the level beyond what the CPU has).
void LimitFastPaths() {
  char name[16];
  const DWORD length = GetEnvironmentVariableA("KESTRAVOL_SIMD", name, sizeof name);
  if (length == 0 || length >= sizeof name) return;
  kestravol::fast::Level level;
  if (kestravol::fast::LevelFromName(name, level)) kestravol::fast::SetLevel(level);
}

}  // namespace

// Process attach: the store starts empty, the loading thread gets the
// model's x87 precision, and the fast paths' level is set. Thread attach:
// each thread that starts while the library is loaded gets the same
// precision; the store is not touched.
// Thread detach: nothing. Process detach, whether the host unloads the
// library or the process ends: VSmooth is released, then VNormal.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      kestravol::StoreLoad();
      kestravol::SetModelPrecision();
      LimitFastPaths();
      break;
    case DLL_THREAD_ATTACH:
      kestravol::SetModelPrecision();
      break;
    case DLL_PROCESS_DETACH:
      kestravol::StoreUnload();
      break;
    default:
      break;
  }
  return TRUE;
}
