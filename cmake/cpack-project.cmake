# Read by cpack as it makes each package of a build (configured into it by
# cmake/package.cmake).

# The sources lie at the top of their tarball, not under an install prefix.
if(CPACK_INSTALLED_DIRECTORIES)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()

# dpkg-shlibdeps looks for the libraries of the package's own architecture.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT "@RECSMITH_DEB_HOST_ARCH@" STREQUAL "")
  set(ENV{DEB_HOST_ARCH} "@RECSMITH_DEB_HOST_ARCH@")
endif()
