# Makes the one self-contained recsmith.html: the page with its script, and
# the worker's script (the program as Emscripten built it, with its
# WebAssembly inline, then worker.js) in a block the page hands to a Worker.
# usage: cmake -DWEB=web -DPROGRAM=recsmith.js -DOUT=recsmith.html -P assemble.cmake
file(READ ${WEB}/page.html page)
file(READ ${WEB}/page.js script)
file(READ ${PROGRAM} program)
file(READ ${WEB}/worker.js worker)
set(worker "${program}\n${worker}")
# Inline, no script may hold the text that would end its own element early.
foreach(part script worker)
  string(TOLOWER "${${part}}" lower)
  string(FIND "${lower}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the ${part} script holds </script: it cannot go inline")
  endif()
endforeach()
string(REPLACE "@WORKER@" "${worker}" page "${page}")
string(REPLACE "@PAGE@" "${script}" page "${page}")
file(WRITE ${OUT} "${page}")
