# Every build but the page: what `cmake --install` (and so cpack) puts in
# place, in one of two layouts:
#   unix (the default, and the Debian packages): bin/recsmith, its manual
#     page, share/doc/recsmith for the README, licence, copyright and
#     changelog, share/recsmith/recsmith.html where this build has the
#     browser page (RECSMITH_PAGE_FILE), and the completions of bash, zsh
#     and fish where each of them looks;
#   flat (Windows, and the static Linux program): side by side, the page
#     with recsmith.exe only.
include(GNUInstallDirs)
if(WIN32 OR RECSMITH_STATIC)
  set(RECSMITH_LAYOUT flat)
else()
  set(RECSMITH_LAYOUT unix)
endif()

# The browser page, where the page build has made it (never beside the
# static Linux program).
set(page "")
if(RECSMITH_PAGE_FILE AND (WIN32 OR RECSMITH_LAYOUT STREQUAL unix))
  if(EXISTS "${RECSMITH_PAGE_FILE}")
    set(page "${RECSMITH_PAGE_FILE}")
  else()
    message(STATUS "no browser page at ${RECSMITH_PAGE_FILE}: none is installed "
                   "(the page preset makes it, with Emscripten: Debian package emscripten)")
  endif()
endif()

# The manual page as the tests see it; the install writes it anew for the
# prefix it installs to (below).
find_program(RECSMITH_GZIP NAMES gzip)
set(RECSMITH_MANPAGE ${PROJECT_BINARY_DIR}/recsmith.1)
set(pagedir ${CMAKE_INSTALL_DATADIR}/recsmith)
set(shownpage "")
if(page)
  set(shownpage ${CMAKE_INSTALL_FULL_DATADIR}/recsmith/recsmith.html)
endif()
add_custom_command(OUTPUT ${RECSMITH_MANPAGE}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/doc/recsmith.1.in -DVERSION=${PROJECT_VERSION}
          -DOUT=${RECSMITH_MANPAGE} -DPAGE=${shownpage} -P ${PROJECT_SOURCE_DIR}/cmake/common-manpage.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/recsmith.1.in ${PROJECT_SOURCE_DIR}/cmake/common-manpage.cmake VERBATIM)
add_custom_target(manpage ALL DEPENDS ${RECSMITH_MANPAGE})

if(RECSMITH_LAYOUT STREQUAL flat)
  install(TARGETS recsmith RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  if(page)
    install(FILES ${page} DESTINATION .)
  endif()
  if(NOT WIN32)
    install(FILES ${RECSMITH_MANPAGE} DESTINATION .)
  endif()
  return()
endif()

# Directories this install makes are 0755 whatever the umask, so that every
# user can read what root installed (and packages come out the same);
# directories that were there are left as they are. install_dirs.txt lists
# the ones it made. The records of an
# earlier install (root's, say) go first, so that any user can install again.
set(bashcompdir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(zshcompdir ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
set(fishcompdir ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
set(destinations ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR}
                 ${bashcompdir} ${zshcompdir} ${fishcompdir})
if(page)
  list(APPEND destinations ${pagedir})
endif()
install(CODE "
  file(REMOVE [[${PROJECT_BINARY_DIR}/install_manifest.txt]] [[${PROJECT_BINARY_DIR}/install_dirs.txt]])
  set(recsmith_dirs)
  foreach(dir ${destinations})
    while(NOT dir STREQUAL \".\" AND NOT dir STREQUAL \"\")
      if(NOT IS_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\")
        list(APPEND recsmith_dirs \"\${dir}\")
      endif()
      get_filename_component(dir \"\${dir}\" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES recsmith_dirs)")

install(TARGETS recsmith RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES LICENSE doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# bash-completion loads a command's completion by the command's name.
install(FILES completions/recsmith.bash DESTINATION ${bashcompdir} RENAME recsmith)
install(FILES completions/_recsmith DESTINATION ${zshcompdir})
install(FILES completions/recsmith.fish DESTINATION ${fishcompdir})
if(page)
  install(FILES ${page} DESTINATION ${pagedir})
endif()

# The manual page names the browser page where it lies once installed:
# under the prefix of this install (cpack's is its package's, which
# cmake/cpack-config.cmake.in gives).
set(pageflag "")
if(page)
  set(pageflag "-DPAGE=\${prefix}/${pagedir}/recsmith.html")
endif()
set(man1 \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1)
if(RECSMITH_GZIP)
  set(gzipflag -DGZIP=${RECSMITH_GZIP})
  set(manfile recsmith.1.gz)
else()
  set(gzipflag "")
  set(manfile recsmith.1)
endif()
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(DEFINED ENV{RECSMITH_PACKAGE_PREFIX})
    set(prefix \"\$ENV{RECSMITH_PACKAGE_PREFIX}\")
  endif()
  file(MAKE_DIRECTORY \"${man1}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\" \"-DIN=${PROJECT_SOURCE_DIR}/doc/recsmith.1.in\"
                          -DVERSION=${PROJECT_VERSION} \"-DOUT=${man1}/recsmith.1\" ${pageflag} ${gzipflag}
                          -P \"${PROJECT_SOURCE_DIR}/cmake/common-manpage.cmake\" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"the manual page could not be written\")
  endif()
  if(NOT \"${manfile}\" STREQUAL recsmith.1)
    file(REMOVE \"${man1}/recsmith.1\")
  endif()
  file(CHMOD \"${man1}/${manfile}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS \"Installing: ${man1}/${manfile}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${man1}/${manfile}\")")

# The changelog and the README compressed, as Debian has documents of more
# than 4 kB, with no name or time in the gzip header.
foreach(doc doc/changelog README.md)
  get_filename_component(name ${doc} NAME)
  if(RECSMITH_GZIP)
    set(gz ${PROJECT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${RECSMITH_GZIP} ${PROJECT_SOURCE_DIR}/${doc} ${gz}
      DEPENDS ${PROJECT_SOURCE_DIR}/${doc} VERBATIM)
    string(MAKE_C_IDENTIFIER "${name}_gz" target)
    add_custom_target(${target} ALL DEPENDS ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES ${doc} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()

install(CODE "
  foreach(dir IN LISTS recsmith_dirs)
    file(CHMOD \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\"
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(APPEND [[${PROJECT_BINARY_DIR}/install_dirs.txt]] \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}\\n\")
  endforeach()")

# What undoes it: `cmake -P BUILD/uninstall.cmake` removes the files this
# build installed and the directories that it made, and nothing else.
configure_file(${PROJECT_SOURCE_DIR}/cmake/common-uninstall.cmake.in ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)
