// The calling process's address space and resident set, as the kernel
// counts them (/proc/self/status), and whether a sanitizer's allocator is in
// the way of reading them as the program's own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestravol::testing {

struct ProcessMemory {
  std::int64_t vm_size_kib = -1;  // VmSize: every mapping, the address space limit's measure
  std::int64_t vm_rss_kib = -1;   // VmRSS: resident pages
};

inline ProcessMemory ReadProcessMemory() {
  ProcessMemory m;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return m;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long v = 0;
    if (std::sscanf(line, "VmSize: %lld kB", &v) == 1) m.vm_size_kib = v;
    if (std::sscanf(line, "VmRSS: %lld kB", &v) == 1) m.vm_rss_kib = v;
  }
  std::fclose(f);
  return m;
}

// AddressSanitizer and ThreadSanitizer keep freed blocks in quarantine and
// reserve terabytes of shadow address space, so neither growth nor an
// address space limit means what it means for the program itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

}  // namespace kestravol::testing
