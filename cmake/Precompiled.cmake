# Precompiled headers: the standard and third-party headers that most sources
# include (cmake/pch/third_party.hpp) and the project's widest headers
# (cmake/pch/project.hpp), together cmake/pch/lib.hpp; with GoogleTest and the
# assembled program's headers for the tests, cmake/pch/tests.hpp. Each is
# compiled once per build by a host target and reused by every library and
# test (movantra_library, movantra_test). GCC takes a
# precompiled header only where each macro of the command line that compiled
# it is defined the same way, and no macro defined besides is one the header
# looks at; so the hosts link only what every user links (movantra_options,
# {fmt}, for the tests GoogleTest). A compiler run that cannot use it warns
# (-Winvalid-pch; an error under MOVANTRA_WERROR) instead of quietly parsing
# it all again.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns them off (the lint build does,
# so that each source is checked with only the includes it names).
if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
  function(movantra_use_pch target kind)
  endfunction()
  return()
endif()

add_library(movantra_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/host.cpp)
target_link_libraries(movantra_pch PRIVATE movantra_options fmt::fmt nlohmann_json::nlohmann_json)
target_precompile_headers(movantra_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/lib.hpp>")

if(BUILD_TESTING)
  add_library(movantra_pch_tests OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/host.cpp)
  target_link_libraries(movantra_pch_tests PRIVATE movantra_options fmt::fmt nlohmann_json::nlohmann_json GTest::gtest)
  target_precompile_headers(movantra_pch_tests PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/tests.hpp>")
endif()

# With clang, the inline functions that a precompiled header defines and the
# templates it instantiates itself (much of the standard library's strings,
# streams and containers, {fmt}, the JSON library, GoogleTest) are compiled
# once, into an object of the header's own (-fpch-codegen), rather than again
# in every compiler run that calls them; the executables link that object, in
# which every such function is a weak definition (docs/ci-time.md: a test
# batch compiles in about a tenth less time, a library's batch, since the
# project's own headers are in its header, in about a sixth). The object holds
# every inline function of the headers, some of which call internals of the
# standard library that its shared library does not export (parts of
# std::filesystem::path) or functions of libraries that an executable does not
# link: the executables are linked with --gc-sections, which drops what nothing
# calls before the linker resolves what that calls, and the object is compiled
# with a section per function and datum so that each can be dropped alone.
# The test executables link the tests' object, every executable the
# libraries' one (the tests' object defines the same functions, weakly). The
# option is given to the host target, whose own empty source has no use for
# it.
function(movantra_pch_code host var)
  set(${var} "" PARENT_SCOPE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${host}.dir)
  target_compile_options(${host} PRIVATE -fpch-codegen -Wno-unused-command-line-argument)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _config)
  separate_arguments(_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_config}}")
  add_custom_command(
    OUTPUT ${_dir}/cmake_pch_code.o
    COMMAND ${CMAKE_CXX_COMPILER} ${_flags} ${MOVANTRA_SANITIZE_OPTIONS} -pthread ${CMAKE_CXX23_STANDARD_COMPILE_OPTION}
            -ffunction-sections -fdata-sections -c ${_dir}/cmake_pch.hxx.pch -o ${_dir}/cmake_pch_code.o
    DEPENDS ${_dir}/cmake_pch.hxx.pch ${host}
    COMMENT "Compiling the code of the precompiled header of ${host}"
    VERBATIM)
  add_custom_target(${host}_code DEPENDS ${_dir}/cmake_pch_code.o)
  set(${var} ${_dir}/cmake_pch_code.o PARENT_SCOPE)
endfunction()
if(BUILD_TESTING)
  # Linked into the test executables (movantra_test).
  movantra_pch_code(movantra_pch_tests MOVANTRA_PCH_TESTS_CODE)
endif()
# Linked into every executable, through movantra_options (as the JSON
# instances below).
movantra_pch_code(movantra_pch MOVANTRA_PCH_LIB_CODE)
if(MOVANTRA_PCH_LIB_CODE)
  target_link_libraries(movantra_options INTERFACE
                        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${MOVANTRA_PCH_LIB_CODE}>)
  target_link_options(movantra_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--gc-sections>)
endif()

# The JSON types' members, declared extern in the precompiled header
# (cmake/pch/json_instances.hpp), compiled once here with the build's flags
# and linked into each executable.
add_library(movantra_json_instances OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/json_instances.cpp)
target_compile_options(movantra_json_instances PRIVATE $<TARGET_PROPERTY:movantra_options,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(movantra_json_instances PRIVATE nlohmann_json::nlohmann_json)
target_link_libraries(movantra_options INTERFACE
                      $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:movantra_json_instances>>)

# movantra_use_pch(<target> lib|tests): compiles <target>'s C++ sources with
# the shared precompiled header of its kind.
function(movantra_use_pch target kind)
  if(kind STREQUAL "tests")
    target_precompile_headers(${target} REUSE_FROM movantra_pch_tests)
  else()
    target_precompile_headers(${target} REUSE_FROM movantra_pch)
  endif()
endfunction()
