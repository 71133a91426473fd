# Shared compile options and the helpers every module uses.
add_library(movantra_options INTERFACE)
target_compile_options(movantra_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(MOVANTRA_WERROR)
  target_compile_options(movantra_options INTERFACE -Werror)
endif()
# GCC 12 at -O2 and above reports faults inside the standard library's
# inlined string, optional and expected code that cannot happen: overlapping
# copies, copies past the end and of more than half the address space in
# std::string's constructors and appends ("x" + std::string(s), a string
# moved out of a Result: restrict, array-bounds, stringop-overflow), a
# delete of the Error alternative of a Result that holds a value
# (free-nonheap-object) and a string of a fully initialised aggregate read
# "uninitialised" (maybe-uninitialized). Known false positives of that
# version; they stay warnings there, so that the optimised builds (which
# scripts/run.sh and scripts/bench.sh build with MOVANTRA_WERROR) pass. The
# test build (Debug) keeps them errors, and every other warning stays one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(
    movantra_options INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:-Wno-error=restrict;-Wno-error=array-bounds;-Wno-error=stringop-overflow;-Wno-error=free-nonheap-object;-Wno-error=maybe-uninitialized>")
endif()
target_compile_definitions(movantra_options INTERFACE MOVANTRA_VERSION="${MOVANTRA_VERSION}")
target_include_directories(movantra_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# Two macros that some packages' flags bring (-pthread: _REENTRANT; GMime:
# _LARGEFILE64_SOURCE), defined for every source: the C library's headers
# look at both, and a precompiled header (cmake/Precompiled.cmake) serves
# only compiler runs that define them as it was compiled. Neither changes
# what the program does: _REENTRANT asks the C library for a POSIX level
# below the one g++ selects anyway (_GNU_SOURCE), and _LARGEFILE64_SOURCE
# only declares the 64-bit file functions beside the usual ones.
target_compile_options(movantra_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
target_compile_definitions(movantra_options INTERFACE _LARGEFILE64_SOURCE)
# GCC collects its garbage once its heap has grown by ggc-min-expand percent
# over ggc-min-heapsize (kB); at its defaults (at most 100 %, 128 MB) a batch
# of this build spent about a tenth of its time in collections. From 1 GB on
# it seldom collects: a batch measured alone then compiled in about a sixth
# less time (19.8 s, 16.6 s) and took about a sixth more memory (about
# 1.2 GB for the largest). It changes
# when GCC frees its memory, not what the compiled code does.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(movantra_options INTERFACE
                         "$<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-expand=100;--param=ggc-min-heapsize=1048576>")
endif()
if(MOVANTRA_SANITIZE)
  # Without the alignment and null checks of the undefined-behaviour set: they
  # guard every member access, making a third of this build's code and most
  # of its start-up work, and AddressSanitizer stops at a null dereference
  # anyway (x86 reads misaligned data correctly). Without the pointer-overflow
  # check either: it guards every pointer addition (each iterator step and
  # index of the standard containers), which made objects nearly twice as
  # large and compiles about a third slower; an addition that leaves its
  # object is still stopped by AddressSanitizer at the access. With the check
  # of floating-point to integer conversions, which the undefined-behaviour
  # set leaves out: a double outside the integer's range (1e30 into int64_t)
  # is undefined behaviour all the same.
  set(MOVANTRA_SANITIZE_OPTIONS -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize=alignment,null,pointer-overflow -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined,float-cast-overflow)
  target_compile_options(movantra_options INTERFACE ${MOVANTRA_SANITIZE_OPTIONS})
  # The undefined-behaviour checks leave millions of pointers to their source
  # locations in writable data; in a position-independent executable each is
  # a relocation applied at every start (over a second per test process for
  # the large test executables). Linked at a fixed address they cost nothing.
  target_link_options(movantra_options INTERFACE -fsanitize=address,undefined,float-cast-overflow -no-pie)
  # The sanitizer's defaults of this build (cmake/asan_defaults.cpp), linked
  # into each executable; ASAN_OPTIONS adds to them.
  add_library(movantra_asan_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/asan_defaults.cpp)
  target_link_libraries(movantra_options INTERFACE
                        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:movantra_asan_defaults>>)
endif()

# movantra_library(name SOURCES a.cpp b.cpp PUBLIC movantra_core PRIVATE fmt::fmt)
# builds the static library movantra_<name>. PUBLIC lists what the library's
# headers include, PRIVATE what only its sources include; DEPS is the same as
# PUBLIC. scripts/check_deps.py checks the includes against both.
function(movantra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC;PRIVATE" ${ARGN})
  add_library(movantra_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(movantra_${name} PUBLIC movantra_options ${ARG_DEPS} ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  movantra_batches(movantra_${name})
  movantra_use_pch(movantra_${name} lib)
endfunction()

# The most sources of one batch of MOVANTRA_UNITY.
set(MOVANTRA_UNITY_BATCH 16 CACHE STRING "the most sources compiled in one batch of MOVANTRA_UNITY")

# movantra_batches(<target>) compiles the target's C++ sources in batches
# when MOVANTRA_UNITY is on: the headers are read and the inline functions
# and templates they share are compiled once per batch rather than once per
# source. A target of n sources gets the fewest batches of at most
# MOVANTRA_UNITY_BATCH sources, all of about the same size (17 sources make
# two batches of 9, not one of 16 and one of 1: a batch's fixed cost, its
# headers and their shared code, is most of a small batch's time). A type of
# one file that uses another file's unnamed namespace is no fault in a batch.
function(movantra_batches target)
  if(NOT MOVANTRA_UNITY)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  list(FILTER _sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH _sources _n)
  if(_n LESS 1)
    set(_n 1)
  endif()
  math(EXPR _batches "(${_n} + ${MOVANTRA_UNITY_BATCH} - 1) / ${MOVANTRA_UNITY_BATCH}")
  math(EXPR _size "(${_n} + ${_batches} - 1) / ${_batches}")
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${_size})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# movantra_test(name SOURCES x_test.cpp DEPS movantra_x)
# builds one GoogleTest executable and registers its cases with CTest.
function(movantra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE movantra_options movantra_testsupport ${ARG_DEPS} GTest::gmock GTest::gtest_main
                                              ${MOVANTRA_PCH_TESTS_CODE})
  if(MOVANTRA_PCH_TESTS_CODE)
    target_link_options(test_${name} PRIVATE LINKER:--gc-sections)
  endif()
  target_compile_definitions(test_${name} PRIVATE MOVANTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  movantra_batches(test_${name})
  movantra_use_pch(test_${name} tests)
  movantra_suite_tests(test_${name} ENVIRONMENT "MOVANTRA_TEST_BIN=$<TARGET_FILE:movantra>" ${ARG_PROPERTIES})
endfunction()

# movantra_suite_tests(<target> [<property> <value>]...)
# registers one CTest test per GoogleTest suite of <target>, named
# <target without test_>:<suite> ("app:Process"; suites of the same name live
# in several executables) and running the suite's cases in one process
# (--gtest_filter=<suite>.*): each test process of a sanitized executable takes
# a noticeable time to start and map its pages, and a suite's cases share that
# cost. The suites are listed when the executable is linked. ENVIRONMENT may be
# given more than once; its entries add up.
function(movantra_suite_tests target)
  set(_env "")
  set(_props "")
  set(_args ${ARGN})
  list(LENGTH _args _n)
  set(_i 0)
  while(_i LESS _n)
    list(GET _args ${_i} _key)
    math(EXPR _j "${_i} + 1")
    list(GET _args ${_j} _value)
    if(_key STREQUAL "ENVIRONMENT")
      list(APPEND _env "${_value}")
    else()
      string(APPEND _props " ${_key} [==[${_value}]==]")
    endif()
    math(EXPR _i "${_i} + 2")
  endwhile()
  string(REGEX REPLACE "^test_" "" _prefix "${target}")
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${target}>" -D "OUT=${_list}"
            -P ${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake
    BYPRODUCTS ${_list}
    VERBATIM)
  file(GENERATE OUTPUT ${_include} CONTENT
"if(EXISTS [==[${_list}]==])
  include([==[${_list}]==])
  foreach(_s IN LISTS _suites)
    add_test(\"${_prefix}:\${_s}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${_s}.*\")
    set_tests_properties(\"${_prefix}:\${_s}\" PROPERTIES ENVIRONMENT \"${_env}\"${_props})
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# movantra_browser_test(<name> <e2e/x.test.mjs> <server variable> <mode> ["<VAR=value;...>"])
# runs the file with node against Debian's headless Chromium (its headless
# shell, or the full browser), where node and one of them are installed. The
# test finds the browser-test server under the variable, to be started in the
# mode; further environment may follow, and the sanitizer's leak check is off
# in the servers it starts. It takes one of the two
# "chromium" slots of tests/browsers.json, and its COST starts it before the
# other tests.
function(movantra_browser_test name file server mode)
  find_program(NODE_PROGRAM node)
  if(NOT NODE_PROGRAM OR (NOT EXISTS /usr/bin/chromium-headless-shell AND NOT EXISTS /usr/bin/chromium))
    return()
  endif()
  set(environment "${server}=$<TARGET_FILE:e2e_server>;MOVANTRA_E2E_MODE=${mode}")
  if(ARGC GREATER 4)
    string(APPEND environment ";${ARGV4}")
  endif()
  add_test(NAME ${name} COMMAND ${NODE_PROGRAM} --test ${PROJECT_SOURCE_DIR}/${file}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${environment};ASAN_OPTIONS=detect_leaks=0"
    TIMEOUT 600
    RESOURCE_GROUPS chromium:1 COST 1000)
endfunction()

# movantra_bench(name SOURCES x_bench.cpp DEPS movantra_x)
function(movantra_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE movantra_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  movantra_use_pch(bench_${name} lib)
endfunction()

# Files compiled into the executable. Each module may add entries with
# movantra_embed(<embedded-prefix> <source-dir> <files...>); src/embed turns the
# collected list into an assembler .incbin table.
set_property(GLOBAL PROPERTY MOVANTRA_EMBED_ENTRIES "")
function(movantra_embed prefix dir)
  foreach(f ${ARGN})
    file(RELATIVE_PATH rel ${dir} ${f})
    set_property(GLOBAL APPEND PROPERTY MOVANTRA_EMBED_ENTRIES "${prefix}${rel}=${f}")
  endforeach()
endfunction()
