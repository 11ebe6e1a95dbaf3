# Fails unless the shared library LIBRARY defines exactly one dynamic symbol,
# the function EXPECTED.
# Usage: cmake -DNM=<nm> -DLIBRARY=<.so> -DEXPECTED=<name> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing ERROR_VARIABLE nm_error RESULT_VARIABLE nm_status)
if(NOT nm_status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list ${LIBRARY}: ${nm_error}")
endif()

# nm prints "address type name"; keep "type name".
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]+ +" "" symbol "${line}")
  list(APPEND exported "${symbol}")
endforeach()

if(NOT exported STREQUAL "T ${EXPECTED}")
  message(FATAL_ERROR "${LIBRARY} exports [${exported}]; expected only the function [T ${EXPECTED}]")
endif()
