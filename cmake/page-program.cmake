# The page build (Emscripten): the very same program, built to be started
# by a Web Worker, then put into one self-contained HTML file with the page
# around it (web/assemble.cmake). It is built twice from the same sources:
# with the vector digit path (the SSE2 intrinsics of src/digits.h, which
# Emscripten builds as WebAssembly SIMD) and with the portable one, for a
# browser without SIMD; the page holds the script once and both
# WebAssembly modules, and compiles the one its browser runs when it opens.
# Each build is a script and a .wasm file beside it, both named recsmith in
# a directory of the build's own, so that the two scripts are the same
# bytes: the worker instantiates the module the page gives it
# (instantiateWasm), and the script never loads its .wasm. Nothing is read
# out of what Emscripten writes.
# It keeps Emscripten's own stack size, whatever the release.
set(RECSMITH_PAGE_LINK -sMODULARIZE=1 -sEXPORT_NAME=createRecsmith -sINVOKE_RUN=0
    -sENVIRONMENT=worker -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS,callMain -lworkerfs.js)
set(simd -msimd128 -msse2)

# The core again, for the portable program.
get_target_property(coresources recsmithcore SOURCES)
add_library(recsmithcoreportable STATIC ${coresources})
target_include_directories(recsmithcoreportable PUBLIC src)
recsmith_code(recsmithcoreportable)
target_compile_options(recsmithcore PRIVATE ${simd})

# The program as target for the page: with the vector path, or portable;
# more link options after those.
function(recsmith_page_program target path)
  if(NOT TARGET ${target})
    add_executable(${target} src/recsmith.cpp)
    recsmith_program(${target})
  endif()
  if(path STREQUAL "simd")
    target_link_libraries(${target} PRIVATE recsmithcore)
    target_compile_options(${target} PRIVATE ${simd})
    target_link_options(${target} PRIVATE ${simd})
  else()
    target_link_libraries(${target} PRIVATE recsmithcoreportable)
  endif()
  set_target_properties(${target} PROPERTIES SUFFIX .js OUTPUT_NAME recsmith
                                             RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${target})
  target_link_options(${target} PRIVATE ${RECSMITH_PAGE_LINK} ${ARGN})
endfunction()

file(GLOB web CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)

# recsmith.html from the program built as the targets simd and portable.
function(recsmith_page simd portable html)
  add_custom_command(OUTPUT ${html}
    COMMAND ${CMAKE_COMMAND} -DWEB=${PROJECT_SOURCE_DIR}/web -DSIMD=$<TARGET_FILE:${simd}>
            -DPORTABLE=$<TARGET_FILE:${portable}> -DOUT=${html} -P ${PROJECT_SOURCE_DIR}/web/assemble.cmake
    DEPENDS ${simd} ${portable} ${web}
    COMMENT "Making ${html}")
endfunction()
recsmith_page_program(recsmith simd)
recsmith_page_program(recsmithportable portable)
recsmith_page(recsmith recsmithportable ${PROJECT_BINARY_DIR}/recsmith.html)
add_custom_target(page ALL DEPENDS ${PROJECT_BINARY_DIR}/recsmith.html)

# For the tests only: the page with the 64 KiB stack that Emscripten gives
# since 3.1.27, so that a program that needs more fails here, whichever
# Emscripten builds it.
if(BUILD_TESTING)
  if(EMSCRIPTEN_VERSION VERSION_LESS 3.1.25)
    set(stack -sTOTAL_STACK=65536)
  else()
    set(stack -sSTACK_SIZE=65536)
  endif()
  recsmith_page_program(recsmith64k simd ${stack})
  recsmith_page_program(recsmith64kportable portable ${stack})
  recsmith_page(recsmith64k recsmith64kportable ${PROJECT_BINARY_DIR}/recsmith-64k-stack.html)
  add_custom_target(page64k ALL DEPENDS ${PROJECT_BINARY_DIR}/recsmith-64k-stack.html)
endif()
