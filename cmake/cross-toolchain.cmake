# Read by windows-toolchain.cmake and aarch64-toolchain.cmake: a cross
# build for the GNU triple `triple` finds its libraries, headers and
# packages under /usr/${triple} (where Debian's cross packages put them) and
# its programs on the machine. (The presets keep the environment's
# compiler flags, the machine's own compiler's, out: CMakePresets.json.)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
