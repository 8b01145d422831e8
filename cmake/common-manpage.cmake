# Writes the manual page, with this version and, where the browser page is
# installed beside the program, where it is; compressed as Debian has it,
# with no name or time in the gzip header, where GZIP names gzip. Run at
# the build, for the tests, and again at the install, whose prefix it names.
# usage: cmake -DIN=doc/recsmith.1.in -DOUT=recsmith.1 -DVERSION=1.0.0
#              [-DPAGE=/usr/share/recsmith/recsmith.html] [-DGZIP=gzip] -P common-manpage.cmake
set(PROJECT_VERSION ${VERSION})
set(RECSMITH_PAGE_WHERE "")
if(PAGE)
  set(RECSMITH_PAGE_WHERE "\n.PP\nThe browser page\n.B ${PAGE}\nruns the same program, offline.")
endif()
configure_file(${IN} ${OUT} @ONLY)
if(GZIP)
  execute_process(COMMAND ${GZIP} -9n -c ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${GZIP} could not compress ${OUT}")
  endif()
endif()
