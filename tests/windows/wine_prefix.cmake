# Creates the Wine prefix PREFIX with WINE, unless it is there already, and
# starts its Wine server to stay a while.
# cmake -DWINE=<wine> -DPREFIX=<dir> -P wine_prefix.cmake, with WINEPREFIX,
# WINEDEBUG and WINEDLLOVERRIDES set in the environment.
if(EXISTS "${PREFIX}/system.reg")
  message(STATUS "Wine prefix ${PREFIX} exists")
else()
  execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${PREFIX}/system.reg")
    message(FATAL_ERROR "wineboot -i failed (${rc}): no Wine prefix at ${PREFIX}")
  endif()
  message(STATUS "Wine prefix ${PREFIX} created")
endif()

# The suites start many Windows programs, often one at a time: a Wine server
# that stays 30 seconds after the last one has ended (not Wine's 3) keeps
# the session's system processes from being stopped and started again
# between two runs. One that already runs for the prefix stays as it is.
find_program(WINESERVER NAMES wineserver wineserver64)
if(WINESERVER)
  execute_process(COMMAND sh -c "\"$1\" -p30 </dev/null >/dev/null 2>&1" sh "${WINESERVER}" RESULT_VARIABLE rc)
  message(STATUS "Wine server for ${PREFIX}: to stay 30 s after the last program (status ${rc}; not 0: one ran already)")
endif()
