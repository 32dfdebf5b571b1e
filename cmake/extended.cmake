# KESTRAVOL_EXTENDED: which provider computes the extended format
# (common/extended.hpp).
#
#   auto      the x87 unit where the compiler's long double is the 80-bit
#             format on x86 (GCC and Clang on Linux, mingw-w64), the
#             software provider everywhere else (other CPUs, compilers whose
#             long double is binary64)
#   x87       the x87 unit; an error where it cannot be had
#   software  integer arithmetic only, on any target
#
# Both give the same bits. Sets KESTRAVOL_EXTENDED_PROVIDER to x87 or
# software, KESTRAVOL_HAVE_X87_EXTENDED when the x87 provider could be built
# (the test comparing the two providers needs it), and defines
# KESTRAVOL_EXTENDED_SOFTWARE on kestravol_flags for the software provider.
set(KESTRAVOL_EXTENDED auto CACHE STRING
  "Provider of the extended format: auto, x87 or software")
set_property(CACHE KESTRAVOL_EXTENDED PROPERTY STRINGS auto x87 software)

include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
#include <cfloat>
#if !(defined(__i386__) || defined(__x86_64__))
#error "not an x86 target"
#endif
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384, "no 80-bit long double");
int main() {
  long double v = 1.0L;
  __asm__("" : "+t"(v));
  return v == 1.0L ? 0 : 1;
}
]=] KESTRAVOL_HAVE_X87_EXTENDED)

if(KESTRAVOL_EXTENDED STREQUAL "auto")
  if(KESTRAVOL_HAVE_X87_EXTENDED)
    set(KESTRAVOL_EXTENDED_PROVIDER x87)
  else()
    set(KESTRAVOL_EXTENDED_PROVIDER software)
  endif()
elseif(KESTRAVOL_EXTENDED STREQUAL "x87")
  if(NOT KESTRAVOL_HAVE_X87_EXTENDED)
    message(FATAL_ERROR "KESTRAVOL_EXTENDED=x87: this compiler and target have no 80-bit "
                        "long double on the x87 unit; use auto or software")
  endif()
  set(KESTRAVOL_EXTENDED_PROVIDER x87)
elseif(KESTRAVOL_EXTENDED STREQUAL "software")
  set(KESTRAVOL_EXTENDED_PROVIDER software)
else()
  message(FATAL_ERROR "KESTRAVOL_EXTENDED must be auto, x87 or software, not "
                      "'${KESTRAVOL_EXTENDED}'")
endif()
message(STATUS "kestravol: extended format from the ${KESTRAVOL_EXTENDED_PROVIDER} provider")

if(KESTRAVOL_EXTENDED_PROVIDER STREQUAL "software")
  target_compile_definitions(kestravol_flags INTERFACE KESTRAVOL_EXTENDED_SOFTWARE)
endif()
