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
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The environment's compiler flags are for the machine's own compiler.
foreach(var CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  unset(ENV{${var}})
endforeach()
