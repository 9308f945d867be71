# Installs the build tree BUILD_DIR into PREFIX (emptied first) and checks
# that exactly the program PROGRAM (its file name) and its two documents
# arrive, where they belong: nothing of the tests, fuzz targets or
# benchmarks, and not the flat layout of the archives.
# cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -DPROGRAM=<name> -P install_layout.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected "bin/${PROGRAM}" share/doc/corvane/LICENSE share/doc/corvane/README.md)
list(SORT expected)
if(NOT installed STREQUAL expected)
  list(JOIN installed "\n  " got)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "installed:\n  ${got}\nexpected:\n  ${want}")
endif()
foreach(doc LICENSE README.md)
  file(SHA256 "${PREFIX}/share/doc/corvane/${doc}" got)
  file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../${doc}" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "share/doc/corvane/${doc} differs from the source tree's")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed: ${installed}")
