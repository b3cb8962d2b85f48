# Linux on aarch64, cross-built with Debian's aarch64-linux-gnu compiler and run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUARNEL_TRIPLE aarch64-linux-gnu)
set(QUARNEL_QEMU qemu-aarch64-static)
set(QUARNEL_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
