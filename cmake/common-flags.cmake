# Every build: how everything is compiled. Warnings on; the sanitizers, or
# the hardening of Debian's packages where the flags given lack it; and for
# the program itself link-time optimisation and how much of its runtime it
# carries. The flags a distribution gives (CXXFLAGS, LDFLAGS,
# CMAKE_BUILD_TYPE) are taken as they come.
if(RECSMITH_PORTABLE)
  add_compile_definitions(RECSMITH_PORTABLE)
endif()

set(gnu OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT EMSCRIPTEN)
  set(gnu ON)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic)
endif()

if(gnu AND RECSMITH_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(gnu AND RECSMITH_HARDEN AND NOT WIN32)
  # What dpkg-buildflags gives a package with hardening=+all, each added
  # where the compiler has it and the flags given to this build lack it
  # (those of the compile, or of the link for the -Wl ones), so that none
  # comes twice.
  # A flag counts as taken only where compiling and linking with it, after
  # those taken before it, say nothing: clang takes the flags of other
  # processors with a warning (on x86-64, "argument unused" for
  # -mbranch-protection), and GCC -Werror=format-security only after -Wformat.
  include(CheckCXXCompilerFlag)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(given " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}} ")
  set(linkgiven " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${type}} ")
  set(taken "")
  foreach(flag -Wformat -Werror=format-security -fstack-protector-strong -fstack-clash-protection -fcf-protection
               -mbranch-protection=standard)
    string(MAKE_C_IDENTIFIER "takes${flag}" have)
    list(JOIN taken " " CMAKE_REQUIRED_FLAGS)
    string(PREPEND CMAKE_REQUIRED_FLAGS "-Werror ")
    set(CMAKE_REQUIRED_LINK_OPTIONS -Werror ${taken} ${flag})
    check_cxx_compiler_flag(${flag} ${have})
    string(FIND "${given}" " ${flag} " there)
    if(${have} AND there EQUAL -1)
      # At the link too: link-time optimisation compiles there again, and
      # without it would drop (for one) the control-flow protection note.
      add_compile_options(${flag})
      add_link_options(${flag})
    endif()
    if(${have})
      list(APPEND taken ${flag})
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  foreach(flag -Wl,-z,relro -Wl,-z,now)
    string(FIND "${linkgiven}" " ${flag} " there)
    if(there EQUAL -1)
      add_link_options(${flag})
    endif()
  endforeach()
  if(NOT given MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)  # it needs the optimiser
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()

# The program's code, the core library's as each program's own, as it
# ships (recsmith_code). The program throws nothing and asks no type its
# name: without exceptions and RTTI, and linked with only the libraries it
# calls, it needs no C++ runtime at all, only the C library
# (doc/design.md). The block reader and record writer are called once per
# block from the driver's loop: link-time optimisation inlines them there
# (GCC only: its LTO objects still link into the tests, which clang's would
# not with the system linker).
set(recsmith_lto OFF)
if(gnu AND NOT RECSMITH_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT recsmith_lto LANGUAGES CXX)
endif()
function(recsmith_code target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  endif()
  if(recsmith_lto)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  endif()
endfunction()

# A program on the core library (which recsmith_code has made as it
# ships): its own code so, and how it links.
function(recsmith_program target)
  recsmith_code(${target})
  if(gnu AND NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
  if(gnu AND NOT RECSMITH_SANITIZE AND RECSMITH_STATIC)
    # One file that runs on any Linux, whatever its C library.
    target_link_options(${target} PRIVATE -static)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE OFF)
  endif()
endfunction()
