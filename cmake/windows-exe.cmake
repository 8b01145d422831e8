# recsmith.exe as Windows users get it: with its manifest and version
# information inside, and one static file that needs no DLL beyond
# Windows' own (cmake/mingw-w64.cmake).
enable_language(RC)
set(RECSMITH_VERSION4 ${PROJECT_VERSION}.0)
set(RECSMITH_MANIFEST ${PROJECT_BINARY_DIR}/recsmith.manifest)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/recsmith.manifest ${RECSMITH_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/recsmith.rc ${PROJECT_BINARY_DIR}/recsmith.rc @ONLY)
target_sources(recsmith PRIVATE ${PROJECT_BINARY_DIR}/recsmith.rc)

# For the tests under Wine: another program holding a file open.
add_executable(holdopen EXCLUDE_FROM_ALL tests/holdopen.cpp)
