# Cross build for Linux on 64-bit ARM with Debian's g++-aarch64-linux-gnu;
# the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KESTRAVOL_CROSS_TRIPLE aarch64-linux-gnu)
set(KESTRAVOL_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
