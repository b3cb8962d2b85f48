# Linux on s390x, cross-built with Debian's s390x-linux-gnu compiler and run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QUARNEL_TRIPLE s390x-linux-gnu)
set(QUARNEL_QEMU qemu-s390x-static)
set(QUARNEL_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
