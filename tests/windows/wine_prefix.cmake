# Creates the Wine prefix PREFIX with WINE, unless it is there already.
# cmake -DWINE=<wine> -DPREFIX=<dir> -P wine_prefix.cmake, with WINEPREFIX,
# WINEDEBUG and WINEDLLOVERRIDES set in the environment.
if(EXISTS "${PREFIX}/system.reg")
  message(STATUS "Wine prefix ${PREFIX} exists")
  return()
endif()
execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${PREFIX}/system.reg")
  message(FATAL_ERROR "wineboot -i failed (${rc}): no Wine prefix at ${PREFIX}")
endif()
message(STATUS "Wine prefix ${PREFIX} created")
