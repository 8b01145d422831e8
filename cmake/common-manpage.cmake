# Writes the manual page with this version and, where the browser page is
# installed beside the program (PAGE=ON), where it lies: in words that hold
# for any prefix, so that the page is written once, at the build.
# usage: cmake -DIN=doc/recsmith.1.in -DOUT=recsmith.1 -DVERSION=1.0.0 [-DPAGE=ON] -P common-manpage.cmake
set(PROJECT_VERSION ${VERSION})
set(RECSMITH_PAGE_WHERE "")
if(PAGE)
  set(RECSMITH_PAGE_WHERE "\n.PP\nThe browser page\n.BR recsmith.html ,\ninstalled with the program in\n.I share/recsmith
under the same prefix\n.RI ( /usr/share/recsmith/recsmith.html \" from the Debian package),\"
runs the same program, offline.")
endif()
configure_file(${IN} ${OUT} @ONLY)
