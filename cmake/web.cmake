# With Emscripten here, the build also makes the browser page from the same
# sources, in a build of its own (cmake/page.cmake), with none of this
# build's compiler flags.
if(NOT RECSMITH_WEB)
  return()
endif()
find_program(RECSMITH_EMCMAKE NAMES emcmake)
if(NOT RECSMITH_EMCMAKE)
  message(STATUS "Emscripten not found (Debian package emscripten): no browser page")
  return()
endif()
include(ExternalProject)
set(RECSMITH_PAGE ${PROJECT_BINARY_DIR}/web/recsmith.html)
# Debian's Emscripten finds its Node.js modules (acorn) only there.
set(emenv ${CMAKE_COMMAND} -E env ${RECSMITH_CLEAN_ENV})
if(EXISTS /usr/share/nodejs)
  list(APPEND emenv NODE_PATH=/usr/share/nodejs)
endif()
ExternalProject_Add(recsmith_web
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/web
  CONFIGURE_COMMAND ${emenv} ${RECSMITH_EMCMAKE} ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${PROJECT_BINARY_DIR}/web
                    -DCMAKE_BUILD_TYPE=Release
  BUILD_COMMAND ${emenv} ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR}/web
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${RECSMITH_PAGE})
