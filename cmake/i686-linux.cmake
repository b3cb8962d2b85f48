# Linux on i686, cross-built with Debian's i686-linux-gnu compiler and run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUARNEL_TRIPLE i686-linux-gnu)
set(QUARNEL_QEMU qemu-i386-static)
set(QUARNEL_DEBIAN_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
