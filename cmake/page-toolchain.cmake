# The page preset: the program built by Emscripten (Debian package
# emscripten) for the browser page. Emscripten's own toolchain file, found
# beside the emcc on PATH (an emsdk's, or Debian's under /usr/share).
find_program(emcc NAMES emcc)
if(NOT emcc)
  message(FATAL_ERROR "Emscripten not found (Debian package emscripten)")
endif()
file(REAL_PATH ${emcc} emcc)
get_filename_component(emdir ${emcc} DIRECTORY)
foreach(root ${emdir} /usr/share/emscripten)
  if(EXISTS ${root}/cmake/Modules/Platform/Emscripten.cmake)
    set(emroot ${root})
    break()
  endif()
endforeach()
if(NOT emroot)
  message(FATAL_ERROR "Emscripten's CMake toolchain file is not beside ${emcc}")
endif()
include(${emroot}/cmake/Modules/Platform/Emscripten.cmake)
# Debian's Emscripten finds the Node.js modules it links with (acorn) only
# there, whoever runs the build.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()
