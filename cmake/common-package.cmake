# Every build but the page: what cpack makes of its install (tools/release
# makes them all):
#   a Debian package (-G DEB, the default on Linux), for /usr whatever this
#     build's prefix: recsmith_VERSION_ARCH.deb, its dependencies read off
#     the program, for amd64 or (cross) arm64;
#   the static Linux program (RECSMITH_STATIC, -G TGZ):
#     recsmith-VERSION-linux-ARCH.tar.gz;
#   the Windows zip (-G ZIP): recsmith-VERSION-windows-x86_64.zip.
# The sources are what `git archive` gives (tools/release source).
set(CPACK_PACKAGE_NAME recsmith)
set(CPACK_PACKAGE_VENDOR "the recsmith developers")
set(CPACK_PACKAGE_CONTACT "recsmith developers <recsmith@users.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert raw binary images to Intel HEX records")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "recsmith turns a raw binary image, such as an EPROM or flash dump or a"
  "firmware build, into an Intel HEX file that device programmers and"
  "flashing tools load. It writes 32-byte data records with 16-bit load"
  "addresses, leaves all-zero blocks out and ends every line in CR LF."
  "It is exact to the byte, fast on images of any size and small in memory,"
  "and its fixed messages and exit status suit scripts and Makefiles.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(debarch arm64)
  set(arch aarch64)
else()
  set(debarch amd64)
  set(arch x86_64)
endif()

set(RECSMITH_DEB_HOST_ARCH "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME recsmith-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(RECSMITH_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME recsmith-${PROJECT_VERSION}-linux-${arch})
  # The install puts it all in this directory itself, so that the tarball
  # holds it as an entry (cpack's own top directory it leaves out).
  set(RECSMITH_FLAT_DIRECTORY ${CPACK_PACKAGE_FILE_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debarch})
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "srecord, binutils")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps reads the dependencies off the target's own libraries,
  # where multiarch installs them (for arm64: libc6:arm64), once it is told
  # which architecture it packs for.
  set(RECSMITH_DEB_HOST_ARCH ${debarch})
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-config.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack-config.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
include(CPack)
