# Makes the one self-contained recsmith.html: the page with its script, the
# worker's script (the program's script as Emscripten built it, then
# worker.js) in a block the page hands to a Worker, and the program's
# WebAssembly twice, with the vector digit path and portable, in blocks of
# base64 the page compiles from. The two builds' scripts must be the same
# but for their WebAssembly, which is taken out of the script: the page
# gives the worker the module it compiled.
# usage: cmake -DWEB=web -DSIMD=recsmith.js -DPORTABLE=recsmithportable.js -DOUT=recsmith.html -P assemble.cmake
cmake_minimum_required(VERSION 3.25)  # @NAME@ in a string is no variable
file(READ ${WEB}/page.html page)
file(READ ${WEB}/page.js script)
file(READ ${WEB}/worker.js worker)
set(inline "wasmBinaryFile=\"data:application/octet-stream;base64,")
foreach(path SIMD PORTABLE)
  file(READ ${${path}} program)
  string(FIND "${program}" "${inline}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${${path}} holds no WebAssembly inline (it needs -sSINGLE_FILE=1)")
  endif()
  string(LENGTH "${inline}" n)
  math(EXPR from "${at} + ${n}")
  string(SUBSTRING "${program}" 0 ${from} head)
  string(SUBSTRING "${program}" ${from} -1 rest)
  string(FIND "${rest}" "\"" end)
  string(SUBSTRING "${rest}" 0 ${end} wasm${path})
  string(SUBSTRING "${rest}" ${end} -1 tail)
  set(glue${path} "${head}${tail}")
endforeach()
if(NOT glueSIMD STREQUAL gluePORTABLE)
  message(FATAL_ERROR "${SIMD} and ${PORTABLE} differ beyond their WebAssembly: the page holds one script for both")
endif()
set(worker "${glueSIMD}\n${worker}")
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
