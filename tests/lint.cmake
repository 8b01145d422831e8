# Static checks as tests: clang-tidy with the checked-in .clang-tidy and
# cppcheck on the program's sources, and a lint of the manual page. Each
# skips where its tool is missing.
file(GLOB lint_sources ${PROJECT_SOURCE_DIR}/src/*.cpp)

find_program(RECSMITH_CLANG_TIDY NAMES clang-tidy clang-tidy-14)
if(RECSMITH_CLANG_TIDY)
  add_test(NAME lint.clang-tidy COMMAND ${RECSMITH_CLANG_TIDY} --quiet -p ${PROJECT_BINARY_DIR} ${lint_sources})
else()
  add_test(NAME lint.clang-tidy COMMAND sh -c "echo 'clang-tidy not found: skipped'; exit 77")
  set_tests_properties(lint.clang-tidy PROPERTIES SKIP_RETURN_CODE 77)
endif()

find_program(RECSMITH_CPPCHECK NAMES cppcheck)
if(RECSMITH_CPPCHECK)
  add_test(NAME lint.cppcheck
           COMMAND ${RECSMITH_CPPCHECK} --enable=warning,style,performance,portability --std=c++17 --language=c++
                   --inline-suppr --error-exitcode=1 --quiet -I ${PROJECT_SOURCE_DIR}/src ${lint_sources})
else()
  add_test(NAME lint.cppcheck COMMAND sh -c "echo 'cppcheck not found: skipped'; exit 77")
  set_tests_properties(lint.cppcheck PROPERTIES SKIP_RETURN_CODE 77)
endif()

find_program(RECSMITH_MANDOC NAMES mandoc)
find_program(RECSMITH_GROFF NAMES groff)
set(manpage ${PROJECT_SOURCE_DIR}/doc/recsmith.1)
if(RECSMITH_MANDOC)
  add_test(NAME lint.manpage COMMAND ${RECSMITH_MANDOC} -T lint -W warning ${manpage})
elseif(RECSMITH_GROFF)
  add_test(NAME lint.manpage
           COMMAND sh -c "out=$(\"$0\" -mandoc -ww -z \"$1\" 2>&1); [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
                   ${RECSMITH_GROFF} ${manpage})
else()
  add_test(NAME lint.manpage COMMAND sh -c "echo 'neither mandoc nor groff found: skipped'; exit 77")
  set_tests_properties(lint.manpage PROPERTIES SKIP_RETURN_CODE 77)
endif()
