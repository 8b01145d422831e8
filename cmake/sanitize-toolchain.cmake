# The sanitize preset: the machine's own target, built by clang where it is
# installed (Debian package clang), so that the fuzz targets link the very
# core library that the tests run; by the default compiler otherwise, and
# then the fuzz tests say why they skip.
set(RECSMITH_CLANG_NAMES clang++ clang++-19 clang++-14)
if(NOT CMAKE_CXX_COMPILER)
  find_program(clang NAMES ${RECSMITH_CLANG_NAMES} NO_CACHE)
  if(clang)
    set(CMAKE_CXX_COMPILER ${clang})
  endif()
endif()
