# cmake -DCXX=<compiler> -DFLAGS=<;-list> -DINCLUDE=<src dir> -DSNIPPET=<file> -P dropped_result_check.cmake
# The snippet builds as written and fails to build for every way of dropping a result, and the
# failure is the discarded value, not some other error.
set(base_command ${CXX} ${FLAGS} -std=c++2b -fsyntax-only -Wall -Wextra -Werror -I${INCLUDE} -x c++ ${SNIPPET})

execute_process(COMMAND ${base_command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the snippet without a dropped result does not build:\n${out}")
endif()

foreach(drop 1 2 3 4)
  execute_process(COMMAND ${base_command} -DDROP=${drop} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "DROP=${drop}: a dropped result compiled")
  endif()
  if(NOT out MATCHES "nodiscard|ignoring return")
    message(FATAL_ERROR "DROP=${drop}: the build failed for another reason:\n${out}")
  endif()
  message(STATUS "DROP=${drop}: refused as expected")
endforeach()
