# The windows build: recsmith.exe as Windows users get it, with its manifest
# and version information inside (cmake/windows/), and one static file that
# needs no DLL beyond Windows' own (cmake/windows-toolchain.cmake).
enable_language(RC)
set(RECSMITH_VERSION4 ${PROJECT_VERSION}.0)
set(RECSMITH_MANIFEST ${PROJECT_BINARY_DIR}/recsmith.manifest)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/recsmith.manifest ${RECSMITH_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/recsmith.rc ${PROJECT_BINARY_DIR}/recsmith.rc @ONLY)
target_sources(recsmith PRIVATE ${PROJECT_BINARY_DIR}/recsmith.rc)
