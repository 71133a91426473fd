# Shared compile options and the helpers every module uses.
add_library(movantra_options INTERFACE)
target_compile_options(movantra_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(MOVANTRA_WERROR)
  target_compile_options(movantra_options INTERFACE -Werror)
endif()
target_compile_definitions(movantra_options INTERFACE MOVANTRA_VERSION="${MOVANTRA_VERSION}")
target_include_directories(movantra_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(MOVANTRA_SANITIZE)
  target_compile_options(movantra_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(movantra_options INTERFACE -fsanitize=address,undefined)
endif()

# Precompiled headers. Two targets compile them once (one for the libraries,
# one for the tests, which add GoogleTest); every library and test reuses
# theirs. A translation unit compiled with other flags than the header
# simply does without it, so a module never has to care.
set(MOVANTRA_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <unordered_map> <utility> <vector> <fmt/format.h> <nlohmann/json.hpp>)
function(movantra_pch_target name)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(${name} PUBLIC movantra_options fmt::fmt nlohmann_json::nlohmann_json ${ARGN})
  target_precompile_headers(${name} PRIVATE ${MOVANTRA_PCH_HEADERS})
endfunction()

# Unity builds are opt-in per target (UNITY in movantra_library or
# movantra_test): files of one batch share a translation unit, so two of
# them must not define the same name in an anonymous namespace or as a
# static function. MOVANTRA_UNITY=OFF turns them off everywhere.
option(MOVANTRA_UNITY "compile the targets that opt in as unity builds" ON)
set(MOVANTRA_UNITY_BATCH 8 CACHE STRING "files per unity translation unit")
function(movantra_unity target)
  if(MOVANTRA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MOVANTRA_UNITY_BATCH})
  endif()
endfunction()

# movantra_library(name [UNITY] SOURCES a.cpp b.cpp DEPS movantra_core fmt::fmt)
# builds the static library movantra_<name>.
function(movantra_library name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS" ${ARGN})
  add_library(movantra_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(movantra_${name} PUBLIC movantra_options fmt::fmt nlohmann_json::nlohmann_json ${ARG_DEPS})
  if(MOVANTRA_PCH)
    target_precompile_headers(movantra_${name} REUSE_FROM movantra_pch_lib)
  endif()
  if(ARG_UNITY)
    movantra_unity(movantra_${name})
  endif()
endfunction()

# movantra_test(name [UNITY] SOURCES x_test.cpp DEPS movantra_x)
# builds one GoogleTest executable and registers its cases with CTest.
function(movantra_test name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE movantra_options movantra_testsupport fmt::fmt nlohmann_json::nlohmann_json
                                             ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE MOVANTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(MOVANTRA_PCH)
    if(NOT TARGET movantra_pch_test)
      movantra_pch_target(movantra_pch_test GTest::gtest)
      target_compile_definitions(movantra_pch_test PUBLIC MOVANTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      target_precompile_headers(movantra_pch_test PRIVATE <gtest/gtest.h>)
    endif()
    target_precompile_headers(test_${name} REUSE_FROM movantra_pch_test)
  endif()
  if(ARG_UNITY)
    movantra_unity(test_${name})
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
