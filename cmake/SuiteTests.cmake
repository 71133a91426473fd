# Run after a test executable is linked: lists its GoogleTest suites and
# writes them to OUT as a CMake list (set(_suites ...)), which the CTest
# include file of the executable turns into one test per suite.
#   cmake -D EXE=<executable> -D OUT=<file> -P SuiteTests.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc
                TIMEOUT 120)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${_rc}):\n${_out}\n${_err}")
endif()
string(REPLACE ";" "\\;" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_suites "")
foreach(_line IN LISTS _lines)
  # Suite lines start in the first column and end in a dot, perhaps followed
  # by a comment for typed suites ("Typed/0.  # TypeParam = int").
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND _suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _suites)
set(_text "set(_suites")
foreach(_s IN LISTS _suites)
  string(APPEND _text "\n  [==[${_s}]==]")
endforeach()
string(APPEND _text ")\n")
# Written only when it changes, so that CTest's view stays as it was after a
# relink with the same tests.
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${_text}")
