# Cross build for 32-bit Windows on x86 with the mingw-w64 GCC.
#
# The win32 thread-model variant of the compiler is preferred: its runtimes
# need no threading library of their own, so a statically linked DLL imports
# system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KESTRAVOL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
