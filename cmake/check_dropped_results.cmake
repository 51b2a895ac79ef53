# Compiles tests/compile_checks/dropped_results.cpp and checks that the compiler refuses every call
# that drops a result (the lines marked DROPPED) and nothing else.
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<repo> -DGENERATED_DIR=<build>/generated -P check_dropped_results.cmake
set(source ${SOURCE_DIR}/tests/compile_checks/dropped_results.cpp)
execute_process(
  COMMAND ${CXX} -std=c++23 -fsyntax-only -Wall -Wextra -I${SOURCE_DIR}/src -I${GENERATED_DIR} ${source}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)

file(STRINGS ${source} lines)
set(expected "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "// DROPPED")
    list(APPEND expected ${number})
  endif()
endforeach()

string(REGEX MATCHALL "dropped_results\\.cpp:[0-9]+:[0-9]+: warning: ignoring return[^\n]*" warnings "${out}")
set(found "")
foreach(w IN LISTS warnings)
  string(REGEX REPLACE "^dropped_results\\.cpp:([0-9]+):.*" "\\1" n "${w}")
  list(APPEND found ${n})
endforeach()
list(REMOVE_DUPLICATES found)

if(NOT status EQUAL 0)
  message(FATAL_ERROR "the check file does not compile:\n${out}")
endif()
if(NOT "${found}" STREQUAL "${expected}")
  message(FATAL_ERROR "dropped results refused on lines [${found}], expected [${expected}]:\n${out}")
endif()
message(STATUS "every dropped result is refused (lines ${found})")
