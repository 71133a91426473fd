# Shared compile options and the helpers every module uses.
add_library(movantra_options INTERFACE)
target_compile_options(movantra_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(MOVANTRA_WERROR)
  target_compile_options(movantra_options INTERFACE -Werror)
endif()
# GCC 12 at -O2 and above reports overlapping copies inside std::string
# appends that cannot happen (a known false positive of its restrict check);
# it stays a warning there so that optimised builds pass under -Werror.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(movantra_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=restrict>)
endif()
target_compile_definitions(movantra_options INTERFACE MOVANTRA_VERSION="${MOVANTRA_VERSION}")
target_include_directories(movantra_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(MOVANTRA_SANITIZE)
  # Without the alignment and null checks of the undefined-behaviour set: they
  # guard every member access, making a third of this build's code and most
  # of its start-up work, and AddressSanitizer stops at a null dereference
  # anyway (x86 reads misaligned data correctly).
  target_compile_options(movantra_options INTERFACE -fsanitize=address,undefined -fno-sanitize=alignment,null
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The undefined-behaviour checks leave millions of pointers to their source
  # locations in writable data; in a position-independent executable each is
  # a relocation applied at every start (over a second per test process for
  # the large test executables). Linked at a fixed address they cost nothing.
  target_link_options(movantra_options INTERFACE -fsanitize=address,undefined -no-pie)
  # The sanitizer's defaults of this build (cmake/asan_defaults.cpp), linked
  # into each executable; ASAN_OPTIONS adds to them.
  add_library(movantra_asan_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/asan_defaults.cpp)
  target_link_libraries(movantra_options INTERFACE
                        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:movantra_asan_defaults>>)
endif()

# movantra_library(name SOURCES a.cpp b.cpp DEPS movantra_core fmt::fmt)
# builds the static library movantra_<name>.
function(movantra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(movantra_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(movantra_${name} PUBLIC movantra_options ${ARG_DEPS})
  if(MOVANTRA_UNITY)
    # Eight sources per compiler run: the headers are read and the templates
    # they share are generated once per batch. A type of one file that uses
    # another file's unnamed namespace is no fault in a batch.
    set_target_properties(movantra_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(movantra_${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# movantra_test(name SOURCES x_test.cpp DEPS movantra_x)
# builds one GoogleTest executable and registers its cases with CTest.
function(movantra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE movantra_options movantra_testsupport ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE MOVANTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(MOVANTRA_UNITY)
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(test_${name} PRIVATE -Wno-subobject-linkage)
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "MOVANTRA_TEST_BIN=$<TARGET_FILE:movantra>" ${ARG_PROPERTIES})
endfunction()

# movantra_bench(name SOURCES x_bench.cpp DEPS movantra_x)
function(movantra_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE movantra_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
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
