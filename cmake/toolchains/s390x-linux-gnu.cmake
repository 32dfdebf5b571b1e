# Cross build for Linux on IBM Z (64-bit, big-endian) with Debian's
# g++-s390x-linux-gnu; the tests run under qemu-s390x.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(KESTRAVOL_CROSS_TRIPLE s390x-linux-gnu)
set(KESTRAVOL_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
