# With the MinGW-w64 cross compiler here, the build also makes
# recsmith.exe (cmake/windows-exe.cmake), and the end-to-end tests run it
# under Wine (tests/CMakeLists.txt).
if(NOT RECSMITH_WINDOWS)
  return()
endif()
find_program(RECSMITH_MINGW NAMES x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)
if(NOT RECSMITH_MINGW)
  message(STATUS "MinGW-w64 not found (Debian package g++-mingw-w64-x86-64): no Windows build")
  return()
endif()
include(ExternalProject)
set(RECSMITH_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
set(RECSMITH_WINDOWS_EXE ${RECSMITH_WINDOWS_DIR}/recsmith.exe)
set(RECSMITH_HOLDOPEN_EXE ${RECSMITH_WINDOWS_DIR}/holdopen.exe)
ExternalProject_Add(recsmith_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${RECSMITH_WINDOWS_DIR}
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env ${RECSMITH_CLEAN_ENV}
                    ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${RECSMITH_WINDOWS_DIR} -G ${CMAKE_GENERATOR}
                    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
                    -DBUILD_TESTING=OFF -DRECSMITH_BENCH=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${RECSMITH_WINDOWS_DIR} --target recsmith holdopen
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${RECSMITH_WINDOWS_EXE} ${RECSMITH_HOLDOPEN_EXE})
