# What `cmake --install` puts in place, in one of two layouts:
#   unix (the default, and the Debian packages): bin/recsmith, its manual
#     page, share/doc/recsmith for the README, licence, copyright and
#     changelog, and share/recsmith/recsmith.html, which nothing under
#     share/doc may be needed for;
#   flat (Windows, and the static Linux binary): everything side by side.
include(GNUInstallDirs)
if(WIN32 OR RECSMITH_STATIC)
  set(RECSMITH_LAYOUT flat)
else()
  set(RECSMITH_LAYOUT unix)
endif()

# Directories as 0755 whatever the umask of whoever builds, so that
# packages come out the same.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The page: this build's own sub-build, or one given.
if(RECSMITH_PAGE_FILE)
  set(page ${RECSMITH_PAGE_FILE})
elseif(DEFINED RECSMITH_PAGE)
  set(page ${RECSMITH_PAGE})
else()
  set(page "")
endif()

# The manual page, with this version and where the page is installed.
if(RECSMITH_LAYOUT STREQUAL unix)
  set(RECSMITH_PAGE_WHERE "The browser page\n.B ${CMAKE_INSTALL_FULL_DATADIR}/recsmith/recsmith.html\nruns the same program, offline.")
else()
  set(RECSMITH_PAGE_WHERE "The browser page\n.BR recsmith.html ,\nwhich comes with the Debian packages and the Windows zip, runs the same\nprogram, offline.")
endif()
set(RECSMITH_MANPAGE ${PROJECT_BINARY_DIR}/recsmith.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/recsmith.1.in ${RECSMITH_MANPAGE} @ONLY)

if(RECSMITH_LAYOUT STREQUAL flat)
  install(TARGETS recsmith RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  if(WIN32)
    if(page)
      install(FILES ${page} DESTINATION .)
    endif()
  else()
    install(FILES ${RECSMITH_MANPAGE} DESTINATION .)
  endif()
  return()
endif()

install(TARGETS recsmith RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(page)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_DATADIR}/recsmith)
endif()

# The manual page and the changelog compressed as Debian has them, with no
# name or time in the gzip header, so that the same sources give the same
# bytes.
find_program(RECSMITH_GZIP NAMES gzip)
if(RECSMITH_GZIP)
  set(manpage ${PROJECT_BINARY_DIR}/recsmith.1.gz)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  foreach(pair "${RECSMITH_MANPAGE};${manpage}" "${PROJECT_SOURCE_DIR}/doc/changelog;${changelog}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    add_custom_command(OUTPUT ${to}
      COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${RECSMITH_GZIP} ${from} ${to}
      DEPENDS ${from} VERBATIM)
  endforeach()
  add_custom_target(compressed ALL DEPENDS ${manpage} ${changelog})
  install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${RECSMITH_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
