# Every build but the page: what `cmake --install` (and so cpack) puts in
# place, in one of two layouts:
#   unix (the default, and the Debian packages): bin/recsmith, its manual
#     page, share/doc/recsmith for the README, licence, copyright, changelog
#     and what the README links to (examples/, doc/page.png),
#     share/recsmith/recsmith.html where this build has the browser page
#     (RECSMITH_PAGE_FILE), and the completions of bash, zsh and fish where
#     each of them looks;
#   flat (Windows at the prefix; the static Linux program in a directory of
#     the tarball's name): side by side, the page with recsmith.exe only.
# Either way the README's links resolve beside it.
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

# The manual page, written once, for the tests and the install alike; and
# the documents of more than 4 kB compressed, as Debian has them, with no
# name or time in the gzip header.
find_program(RECSMITH_GZIP NAMES gzip)
set(RECSMITH_MANPAGE ${PROJECT_BINARY_DIR}/recsmith.1)
# With this version and, where the browser page is installed beside the
# program, where it lies: in words that hold for any prefix.
set(RECSMITH_PAGE_WHERE "")
if(page)
  set(RECSMITH_PAGE_WHERE "\n.PP\nThe browser page\n.BR recsmith.html ,\ninstalled with the program in\n.I share/recsmith
under the same prefix\n.RI ( /usr/share/recsmith/recsmith.html \" from the Debian package),\"
runs the same program, offline.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/doc/recsmith.1.in ${RECSMITH_MANPAGE} @ONLY)
set(man ${RECSMITH_MANPAGE})
set(docs ${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_SOURCE_DIR}/README.md)
if(RECSMITH_GZIP AND RECSMITH_LAYOUT STREQUAL unix)
  set(gzipped "")
  foreach(doc ${man} ${docs})
    get_filename_component(name ${doc} NAME)
    set(gz ${PROJECT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${RECSMITH_GZIP} ${doc} ${gz} DEPENDS ${doc} VERBATIM)
    list(APPEND gzipped ${gz})
  endforeach()
  list(POP_FRONT gzipped man)
  set(docs ${gzipped})
endif()
add_custom_target(manpage ALL DEPENDS ${man} ${docs})

# Installs FILES into DESTINATION (install(FILES)'s other words pass on),
# and keeps the destination for the record of which directories it made.
function(recsmith_install destination)
  cmake_path(SET destination NORMALIZE "${destination}")  # ./examples is examples
  install(FILES ${ARGN} DESTINATION ${destination})
  set_property(TARGET manpage APPEND PROPERTY recsmith_destinations ${destination})
endfunction()

# Each install from this build is recorded, so that `cmake -P
# BUILD/uninstall.cmake` undoes exactly it, DESTDIR and prefix included:
# first, the directories it is about to make (every destination's, the
# whole list known once the configure is done); CMake's own list of files
# (install_manifest.txt) goes too, so that whoever builds can install again
# after root has.
install(CODE "set(recsmith_build [[${PROJECT_BINARY_DIR}]])
  set(recsmith_destinations \"$<TARGET_PROPERTY:manpage,recsmith_destinations>\")")
install(CODE [[
  file(REMOVE "${recsmith_build}/install_manifest.txt")
  get_filename_component(recsmith_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  set(recsmith_made "")
  # Notes which directories the install will make to reach DIR (under the
  # prefix): DESTDIR's own among them, where the install makes it.
  function(recsmith_will_make dir)
    get_filename_component(dir "${recsmith_root}/${dir}" ABSOLUTE)
    while(NOT IS_DIRECTORY "${dir}")
      list(APPEND recsmith_made "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    set(recsmith_made "${recsmith_made}" PARENT_SCOPE)
  endfunction()
  foreach(dir IN LISTS recsmith_destinations)
    recsmith_will_make("${dir}")
  endforeach()]])

if(RECSMITH_LAYOUT STREQUAL flat)
  # The zip unpacks side by side, as Windows users expect; the tarball into
  # one directory, which it holds as its first entry.
  set(docdir .)
  if(NOT WIN32)
    set(docdir ${RECSMITH_FLAT_DIRECTORY})
    recsmith_install(${docdir} ${RECSMITH_MANPAGE})
  endif()
  install(TARGETS recsmith RUNTIME DESTINATION ${docdir})
  recsmith_install(${docdir} README.md LICENSE ${page})
else()
  set(docdir ${CMAKE_INSTALL_DOCDIR})
  install(TARGETS recsmith RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(TARGET manpage APPEND PROPERTY recsmith_destinations ${CMAKE_INSTALL_BINDIR})
  recsmith_install(${CMAKE_INSTALL_MANDIR}/man1 ${man})
  recsmith_install(${docdir} LICENSE doc/copyright ${docs})
  # bash-completion loads a command's completion by the command's name.
  recsmith_install(${CMAKE_INSTALL_DATADIR}/bash-completion/completions completions/recsmith.bash RENAME recsmith)
  recsmith_install(${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions completions/_recsmith)
  recsmith_install(${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d completions/recsmith.fish)
  if(page)
    recsmith_install(${CMAKE_INSTALL_DATADIR}/recsmith ${page})
  endif()
  # lintian's one override, where a package is made: an install into /usr.
  set(overrides ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
  install(CODE "if(CMAKE_INSTALL_PREFIX MATCHES [[/usr$]])
    recsmith_will_make(${overrides})
    file(INSTALL [[${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides]] RENAME recsmith
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${overrides}\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()")
endif()
# What the README links to, where it links: the examples and its picture.
recsmith_install(${docdir}/examples examples/Makefile examples/sample.bin)
recsmith_install(${docdir}/examples/expected examples/expected/sample.hex)
recsmith_install(${docdir}/doc doc/page.png)

# Last, the directories it made 0755 whatever the umask, so that every user
# can read what root installed and packages come out the same (CMake makes
# them through the umask, CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS or
# not); in cpack's scratch directory, the prefix too, which cpack made.
# Then the record: one file per DESTDIR and prefix in BUILD/installs (made
# here, so that whoever builds can write there), with the files that this
# install put there and the directories that this one or an earlier one
# into the same place made. cpack's installs are none of the user's.
install(CODE [[
  string(FIND "${recsmith_root}" "${recsmith_build}/_CPack_Packages/" scratch)
  if(scratch EQUAL 0)
    list(APPEND recsmith_made "${recsmith_root}")
  endif()
  foreach(dir IN LISTS recsmith_made)
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
  endforeach()
  if(NOT scratch EQUAL 0)
    string(MD5 record "${recsmith_root}")
    set(record "${recsmith_build}/installs/${record}.cmake")
    set(dirs "")
    if(EXISTS "${record}")
      include("${record}")
      file(REMOVE "${record}")
    endif()
    list(APPEND recsmith_made ${dirs})
    list(REMOVE_DUPLICATES recsmith_made)
    set(files "")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      list(APPEND files "$ENV{DESTDIR}${file}")
    endforeach()
    file(WRITE "${record}" "set(root [==[${recsmith_root}]==])\nset(files [==[${files}]==])\n"
                           "set(dirs [==[${recsmith_made}]==])\n")
    # Readable by whoever builds, whoever installed (root, say).
    file(CHMOD "${record}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()]])
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/installs)
configure_file(${PROJECT_SOURCE_DIR}/cmake/common-uninstall.cmake.in ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)
