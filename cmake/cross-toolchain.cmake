# Read by windows-toolchain.cmake and aarch64-toolchain.cmake: a cross
# build for the GNU triple `triple` finds its libraries, headers and
# packages under /usr/${triple} (where Debian's cross packages put them) and
# its programs on the machine. The environment's compiler flags are for the
# machine's own compiler, and stay out.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
foreach(var CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  unset(ENV{${var}})
endforeach()
