// The fast paths' level at load: lowered where the environment variable
// KESTRAVOL_SIMD asks (plain, sse2, avx2 or avx512; any other value is
// ignored, and no value raises the level beyond what the CPU has). Read once,
// by the load handling of each library.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

#include "fast/fast.hpp"

namespace kestravol {

inline void LimitFastPathsFromEnvironment() {
#if defined(_WIN32)
  char name[16];
  const DWORD length = GetEnvironmentVariableA("KESTRAVOL_SIMD", name, sizeof name);
  if (length == 0 || length >= sizeof name) return;
  const char* const value = name;
#else
  const char* const value = std::getenv("KESTRAVOL_SIMD");
#endif
  fast::Level level;
  if (fast::LevelFromName(value, level)) fast::SetLevel(level);
}

}  // namespace kestravol
