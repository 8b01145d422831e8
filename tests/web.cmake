# The tests of the page build: the browser page in each of the system's
# browsers, against the host build's native program (RECSMITH_HOST_BUILD):
# the same bytes, console and exit status. The page with a 64 KiB stack
# takes the whole suite in Chromium, so that a program that needs a larger
# stack than Emscripten's default cannot come back unseen; and the page
# takes it again in Chromium without WebAssembly SIMD (as on a processor
# without SSE4.1), on the portable digit path. Each skips,
# saying why, where its browser, Node.js or the native program is missing.
find_program(RECSMITH_NODE NAMES node nodejs)
set(native ${RECSMITH_HOST_BUILD}/recsmith)
foreach(run chromium firefox webkit chromium-64k-stack chromium-portable)
  string(REGEX REPLACE "-.*" "" browser ${run})
  set(page ${PROJECT_BINARY_DIR}/recsmith.html)
  set(path "")
  if(run MATCHES "64k")
    set(page ${PROJECT_BINARY_DIR}/recsmith-64k-stack.html)
  elseif(run MATCHES "portable")
    set(path --portable)
  endif()
  string(REPLACE "-" "." name web.${run})
  if(NOT RECSMITH_NODE)
    recsmith_skipped_test(${name} "Node.js not found (Debian package nodejs)")
    continue()
  endif()
  recsmith_test_needing(${name} ${RECSMITH_LONG_LIMIT} ${native}
    "no native recsmith at ${native} to compare with (the release preset builds it: cmake --workflow --preset release)"
    ${RECSMITH_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/page_test.mjs ${browser} ${page} ${native} ${path})
  # Names in UTF-8, as on a user's desktop, whatever locale the tests run in.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT LC_ALL=C.UTF-8)
endforeach()
