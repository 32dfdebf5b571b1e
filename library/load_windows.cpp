// Load and unload of the DLL on Windows.
#include <windows.h>

#include "core/core.hpp"
#include "library/fast_level.hpp"
#include "library/fp_guard.hpp"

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
      kestravol::LimitFastPathsFromEnvironment();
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
