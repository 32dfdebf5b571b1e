// Load handling of the reentrant library: it keeps no state, so all there
// is to do at load is to lower the fast paths' level where KESTRAVOL_SIMD
// asks, as the five-function library does.
#if defined(_WIN32)
#include <windows.h>
#endif

#include "library/fast_level.hpp"

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) kestravol::LimitFastPathsFromEnvironment();
  return TRUE;
}

#else

namespace {

__attribute__((constructor)) void OnLoad() {
  kestravol::LimitFastPathsFromEnvironment();
}

}  // namespace

#endif
