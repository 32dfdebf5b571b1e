# Shared part of the Linux cross toolchain files: Debian's cross compilers
# for KESTRAVOL_CROSS_TRIPLE, its sysroot under /usr/TRIPLE, and the target's
# programs run by qemu-user with that sysroot (so CTest runs every test as
# it would run on the machine itself).
foreach(tool gcc g++)
  string(TOUPPER ${tool} var)
  find_program(KESTRAVOL_CROSS_${var} NAMES ${KESTRAVOL_CROSS_TRIPLE}-${tool} REQUIRED)
endforeach()
set(CMAKE_C_COMPILER ${KESTRAVOL_CROSS_GCC})
set(CMAKE_CXX_COMPILER ${KESTRAVOL_CROSS_G++})

set(KESTRAVOL_CROSS_SYSROOT /usr/${KESTRAVOL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KESTRAVOL_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KESTRAVOL_QEMU NAMES qemu-${KESTRAVOL_QEMU_ARCH} qemu-${KESTRAVOL_QEMU_ARCH}-static)
if(KESTRAVOL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRAVOL_QEMU} -L ${KESTRAVOL_CROSS_SYSROOT})
endif()
