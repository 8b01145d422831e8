# The page build (Emscripten): the very same program, built to be started
# by a Web Worker with its WebAssembly inline, then put into one
# self-contained HTML file with the page around it (web/assemble.cmake).
# It keeps Emscripten's own stack size, whatever the release.
set(RECSMITH_PAGE_LINK -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=createRecsmith -sINVOKE_RUN=0
    -sENVIRONMENT=worker -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS,callMain -lworkerfs.js)
set_target_properties(recsmith PROPERTIES SUFFIX .js)
target_link_options(recsmith PRIVATE ${RECSMITH_PAGE_LINK})

file(GLOB web CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)

# recsmith.html from the program built as target.
function(recsmith_page target html)
  add_custom_command(OUTPUT ${html}
    COMMAND ${CMAKE_COMMAND} -DWEB=${PROJECT_SOURCE_DIR}/web -DPROGRAM=$<TARGET_FILE:${target}> -DOUT=${html}
            -P ${PROJECT_SOURCE_DIR}/web/assemble.cmake
    DEPENDS ${target} ${web}
    COMMENT "Making ${html}")
endfunction()
recsmith_page(recsmith ${PROJECT_BINARY_DIR}/recsmith.html)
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
  add_executable(recsmith64k src/recsmith.cpp)
  target_link_libraries(recsmith64k PRIVATE recsmithcore)
  recsmith_program(recsmith64k)
  set_target_properties(recsmith64k PROPERTIES SUFFIX .js)
  target_link_options(recsmith64k PRIVATE ${RECSMITH_PAGE_LINK} ${stack})
  recsmith_page(recsmith64k ${PROJECT_BINARY_DIR}/recsmith-64k-stack.html)
  add_custom_target(page64k ALL DEPENDS ${PROJECT_BINARY_DIR}/recsmith-64k-stack.html)
endif()
