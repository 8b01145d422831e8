# The tests of a build for another target, or of a package: its program
# through the host build's end-to-end tests (RECSMITH_HOST_BUILD), the same
# cases and the same bytes, under Wine for recsmith.exe and under qemu-user
# for ARM; and with RECSMITH_CORE_TESTS, the core tests built for ARM and
# run under qemu, on both digit paths, NEON and portable.
set(e2e ${RECSMITH_HOST_BUILD}/tests/e2e_test)

# Runs the host build's end-to-end tests with env, or says why it cannot.
function(recsmith_e2e name env)
  recsmith_test_needing(${name} ${RECSMITH_LONG_LIMIT} ${e2e}
    "no end-to-end tests at ${e2e} (the release preset builds them: cmake --workflow --preset release)"
    ${e2e} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()

recsmith_needed_test()

if(WIN32)
  # Another Windows program holding a file open, for the tests under Wine.
  add_executable(holdopen holdopen.cpp)
  find_program(RECSMITH_WINE NAMES wine wine64 wine-stable)
  find_program(RECSMITH_WINESERVER NAMES wineserver wineserver-stable)
  if(RECSMITH_WINE AND RECSMITH_WINESERVER)
    # One Wine prefix for the test run, its server started once, and both
    # gone at the end. Names on the Unix side in UTF-8, as on a user's desktop.
    set(wineenv "WINEPREFIX=${PROJECT_BINARY_DIR}/wine" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
                LC_ALL=C.UTF-8)
    # (Booting the prefix takes seconds here, and minutes on a slow disk.)
    recsmith_test(wine.start ${RECSMITH_LONG_LIMIT} sh ${CMAKE_CURRENT_SOURCE_DIR}/wine.sh start ${PROJECT_BINARY_DIR}/wine.log)
    recsmith_test(wine.stop ${RECSMITH_SHORT_LIMIT} sh ${CMAKE_CURRENT_SOURCE_DIR}/wine.sh stop)
    set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine
                         ENVIRONMENT "${wineenv};WINESERVER=${RECSMITH_WINESERVER}")
    set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine
                         ENVIRONMENT "${wineenv};WINESERVER=${RECSMITH_WINESERVER}")
    recsmith_e2e(wine.e2e "RECSMITH=$<TARGET_FILE:recsmith>;RECSMITH_RUNNER=${RECSMITH_WINE};\
RECSMITH_HOLDOPEN=$<TARGET_FILE:holdopen>;${wineenv}")
    set_tests_properties(wine.e2e PROPERTIES FIXTURES_REQUIRED wine)
  else()
    recsmith_skipped_test(wine.e2e "Wine not found (Debian packages wine and wine64)")
  endif()
  # The Windows side of the platform seam, as MinGW-w64 compiles it; clang
  # finds the C++ library where that compiler's own is.
  if(RECSMITH_CLANG_TIDY)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include/c++ OUTPUT_VARIABLE mingw_cxx
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    recsmith_test(lint.clang-tidy.windows ${RECSMITH_LONG_LIMIT}
                  ${RECSMITH_CLANG_TIDY} --quiet -p ${PROJECT_BINARY_DIR} --extra-arg=-isystem${mingw_cxx}
                  --extra-arg=-isystem${mingw_cxx}/x86_64-w64-mingw32 ${PROJECT_SOURCE_DIR}/src/platform_windows.cpp)
  else()
    recsmith_skipped_test(lint.clang-tidy.windows "clang-tidy not found (Debian package clang-tidy)")
  endif()
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    recsmith_skipped_test(qemu.e2e "qemu-user not found (Debian package qemu-user)")
    return()
  endif()
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 qemu)
  recsmith_e2e(qemu.e2e "RECSMITH=$<TARGET_FILE:recsmith>;RECSMITH_RUNNER=${qemu};QEMU_LD_PREFIX=${CMAKE_FIND_ROOT_PATH}")
  if(RECSMITH_CORE_TESTS AND GTest_FOUND)
    recsmith_core_tests("")
  elseif(RECSMITH_CORE_TESTS)
    recsmith_skipped_test(core "GoogleTest's sources not found (Debian package googletest)")
  endif()
  return()
endif()

recsmith_e2e(e2e "RECSMITH=$<TARGET_FILE:recsmith>")
