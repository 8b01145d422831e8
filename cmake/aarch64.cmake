# With an AArch64 cross compiler and qemu-user here, the build also makes
# recsmith for 64-bit ARM, with its NEON path, runs its core tests under
# qemu, and runs the end-to-end tests against it (tests/CMakeLists.txt).
if(NOT RECSMITH_AARCH64)
  return()
endif()
find_program(RECSMITH_AARCH64_CXX NAMES aarch64-linux-gnu-g++)
find_program(RECSMITH_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
set(lacking)
if(NOT RECSMITH_AARCH64_CXX)
  list(APPEND lacking g++-aarch64-linux-gnu)
endif()
if(NOT RECSMITH_QEMU_AARCH64)
  list(APPEND lacking qemu-user)
endif()
if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  list(APPEND lacking googletest)
endif()
if(lacking)
  list(JOIN lacking ", " RECSMITH_AARCH64_LACKING)
  message(STATUS "no AArch64 cross build and qemu-user (Debian packages ${RECSMITH_AARCH64_LACKING}): no ARM build")
  return()
endif()
include(ExternalProject)
set(RECSMITH_AARCH64_DIR ${PROJECT_BINARY_DIR}/aarch64)
ExternalProject_Add(recsmith_aarch64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${RECSMITH_AARCH64_DIR}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env ${RECSMITH_CLEAN_ENV}
                    ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${RECSMITH_AARCH64_DIR} -G ${CMAKE_GENERATOR}
                    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release
                    -DRECSMITH_BENCH=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${RECSMITH_AARCH64_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${RECSMITH_AARCH64_DIR}/recsmith)
