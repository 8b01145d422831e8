# Static checks as tests: clang-tidy with the checked-in .clang-tidy and
# cppcheck on the program's sources, and a lint of the manual page. Each
# skips where its tool is missing.

# cppcheck reads every source; clang-tidy compiles them, so it takes this
# build's own platform unit (the windows preset checks the other).
file(GLOB all_sources ${PROJECT_SOURCE_DIR}/src/*.cpp)
set(lint_sources ${all_sources})
list(FILTER lint_sources EXCLUDE REGEX "/platform_[a-z]+\\.cpp$")
list(APPEND lint_sources ${PROJECT_SOURCE_DIR}/${RECSMITH_PLATFORM})

if(RECSMITH_CLANG_TIDY)
  recsmith_test(lint.clang-tidy ${RECSMITH_LONG_LIMIT} ${RECSMITH_CLANG_TIDY} --quiet -p ${PROJECT_BINARY_DIR} ${lint_sources})
else()
  recsmith_skipped_test(lint.clang-tidy "clang-tidy not found (Debian package clang-tidy)")
endif()
find_program(RECSMITH_CPPCHECK NAMES cppcheck)
if(RECSMITH_CPPCHECK)
  recsmith_test(lint.cppcheck ${RECSMITH_LONG_LIMIT}
                ${RECSMITH_CPPCHECK} --enable=warning,style,performance,portability --std=c++17 --language=c++
                --inline-suppr --error-exitcode=1 --quiet
                # cppcheck 2.17 fails a run on its note that it limits how many branches it follows
                --suppress=normalCheckLevelMaxBranches -I ${PROJECT_SOURCE_DIR}/src ${all_sources})
else()
  recsmith_skipped_test(lint.cppcheck "cppcheck not found (Debian package cppcheck)")
endif()

find_program(RECSMITH_MANDOC NAMES mandoc)
find_program(RECSMITH_GROFF NAMES groff)
set(manpage ${RECSMITH_MANPAGE})
if(RECSMITH_MANDOC)
  recsmith_test(lint.manpage ${RECSMITH_SHORT_LIMIT} ${RECSMITH_MANDOC} -T lint -W warning ${manpage})
elseif(RECSMITH_GROFF)
  recsmith_test(lint.manpage ${RECSMITH_SHORT_LIMIT}
                sh -c "out=$(\"$0\" -mandoc -ww -z \"$1\" 2>&1) && [ -z \"$out\" ] || (echo \"$out\" && exit 1)"
                ${RECSMITH_GROFF} ${manpage})
else()
  recsmith_skipped_test(lint.manpage "neither mandoc nor groff found (Debian package mandoc)")
endif()
