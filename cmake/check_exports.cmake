# Checks that a shared library exports exactly the expected dynamic symbols.
#
#   cmake -DLIBRARY=<path> -DEXPECTED="Sym1;Sym2" [-DNM=<nm>] -P check_exports.cmake
#
# Lists the library's defined dynamic symbols with `nm -D --defined-only` and fails, naming
# each difference ("unexpected export: X", "missing export: Y"), unless the two sets are equal.
# For use as a ctest test by every module owner:
#
#   add_test(NAME my_module_exports
#            COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:my_module>
#                    -DEXPECTED=RegisterModule -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)

cmake_minimum_required(VERSION 3.25)

if(NOT LIBRARY)
  message(FATAL_ERROR "check_exports: LIBRARY is not set")
endif()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "check_exports: ${LIBRARY} does not exist")
endif()
if(NOT NM)
  set(NM nm)
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Lines look like "0000000000001139 T RegisterModule" (a version may follow after '@').
set(exported "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)

set(failed FALSE)
foreach(symbol IN LISTS exported)
  if(NOT symbol IN_LIST EXPECTED)
    message(SEND_ERROR "check_exports: unexpected export: ${symbol}")
    set(failed TRUE)
  endif()
endforeach()
foreach(symbol IN LISTS EXPECTED)
  if(NOT symbol IN_LIST exported)
    message(SEND_ERROR "check_exports: missing export: ${symbol}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "check_exports: ${LIBRARY} does not export exactly: ${EXPECTED}")
endif()
message(STATUS "check_exports: ${LIBRARY} exports exactly: ${EXPECTED}")
