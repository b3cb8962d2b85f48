# Linux on armhf, cross-built with Debian's arm-linux-gnueabihf compiler and run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(QUARNEL_TRIPLE arm-linux-gnueabihf)
set(QUARNEL_QEMU qemu-arm-static)
set(QUARNEL_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
