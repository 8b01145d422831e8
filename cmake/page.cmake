# The browser page, in a build by Emscripten: the very same program, built
# to be started by a Web Worker with its WebAssembly inline, then put into
# one self-contained HTML file with the page around it.
set_target_properties(recsmith PROPERTIES SUFFIX .js)
target_link_options(recsmith PRIVATE -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=createRecsmith -sINVOKE_RUN=0
                    -sENVIRONMENT=worker -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS,callMain -lworkerfs.js)
set(page ${PROJECT_BINARY_DIR}/recsmith.html)
file(GLOB web ${PROJECT_SOURCE_DIR}/web/*)
add_custom_command(OUTPUT ${page}
  COMMAND ${CMAKE_COMMAND} -DWEB=${PROJECT_SOURCE_DIR}/web -DPROGRAM=$<TARGET_FILE:recsmith> -DOUT=${page}
          -P ${PROJECT_SOURCE_DIR}/web/assemble.cmake
  DEPENDS recsmith ${web}
  COMMENT "Making recsmith.html")
add_custom_target(page ALL DEPENDS ${page})
