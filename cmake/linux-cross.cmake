# Shared part of the Linux cross toolchains: Debian's cross compiler for QUARNEL_TRIPLE, and
# qemu-user to run what it builds (a dynamic executable finds its libraries in the sysroot).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUARNEL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUARNEL_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QUARNEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARNEL_QEMU} -L /usr/${QUARNEL_TRIPLE})
