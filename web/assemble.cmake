# Makes the one self-contained recsmith.html: the page with its script, the
# worker's script (the program's script as Emscripten built it, then
# worker.js) in a block the page hands to a Worker, and the program's
# WebAssembly twice, with the vector digit path and portable, in blocks of
# base64 the page compiles from. Each build is a script and the .wasm file
# beside it of the same name; the two builds' scripts must be the same
# bytes, as the page holds one script for both (it gives the worker the
# module it compiled, so the script never loads a .wasm itself).
# usage: cmake -DWEB=web -DSIMD=simd/recsmith.js -DPORTABLE=portable/recsmith.js -DOUT=recsmith.html -P assemble.cmake
cmake_minimum_required(VERSION 3.25)  # @NAME@ in a string is no variable
file(READ ${WEB}/page.html page)
file(READ ${WEB}/page.js script)
file(READ ${WEB}/worker.js worker)
file(READ ${SIMD} glue)
file(READ ${PORTABLE} other)
if(NOT glue STREQUAL other)
  message(FATAL_ERROR "${SIMD} and ${PORTABLE} differ: the page holds one script for both")
endif()
foreach(path SIMD PORTABLE)
  string(REGEX REPLACE "\\.js$" ".wasm" module "${${path}}")
  execute_process(COMMAND base64 INPUT_FILE ${module} OUTPUT_VARIABLE wasm${path} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not read ${module} into the page as base64 (base64: ${failed})")
  endif()
  string(REPLACE "\n" "" wasm${path} "${wasm${path}}")
endforeach()
set(worker "${glue}\n${worker}")
# Inline, no script may hold the text that would end its own element early.
foreach(part script worker)
  string(TOLOWER "${${part}}" lower)
  string(FIND "${lower}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the ${part} script holds </script: it cannot go inline")
  endif()
endforeach()
string(REPLACE "@WORKER@" "${worker}" page "${page}")
string(REPLACE "@SIMD@" "${wasmSIMD}" page "${page}")
string(REPLACE "@PORTABLE@" "${wasmPORTABLE}" page "${page}")
string(REPLACE "@PAGE@" "${script}" page "${page}")
file(WRITE ${OUT} "${page}")
