# The windows preset: recsmith.exe for 64-bit Windows, cross-built with
# MinGW-w64 (Debian package g++-mingw-w64-x86-64). Its tests run the
# program under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-win32 ${triple}-g++)
# (GoogleTest's sources, built here for the tests, are C as well.)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-win32 ${triple}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "MinGW-w64 not found (Debian package g++-mingw-w64-x86-64)")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
# One file to copy: no MinGW runtime DLLs beside it; and no link time in
# it, so that the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
