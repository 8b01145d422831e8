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

# Without them a .deb would come out without its dependencies, and no word.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(shlibdeps dpkg-shlibdeps)
  find_program(filetool file)
  if(NOT shlibdeps OR NOT filetool)
    message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps and file (Debian packages dpkg-dev and file) "
                        "to read the package's dependencies off the program")
  endif()
endif()
