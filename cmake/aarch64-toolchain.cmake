# The aarch64, deb-arm64 and linux-aarch64 presets: recsmith for 64-bit ARM
# Linux, cross-built (Debian package g++-aarch64-linux-gnu). CTest runs
# what this build makes under qemu-user (Debian package qemu-user), which
# finds the ARM C library where the cross compiler's package put it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++)
# (GoogleTest's sources, built here for the tests, are C as well.)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "no AArch64 cross compiler (Debian package g++-aarch64-linux-gnu)")
endif()
find_program(qemu NAMES qemu-aarch64 qemu-aarch64-static)
if(qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${triple})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
