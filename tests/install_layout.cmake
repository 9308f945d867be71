# Installs the build tree BUILD_DIR into PREFIX (emptied first) and checks
# that exactly the program PROGRAM (its file name) and its documents
# arrive, where they belong: nothing of the tests, fuzz targets or
# benchmarks, and not the flat layout of the archives. Then the component
# "archive" alone, which the archives' folder is made of: the same files,
# the program beside the documents. (README.md, which is cut from the
# source tree's, is checked by the test docs.installed.)
# cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -DPROGRAM=<name> -P install_layout.cmake

# check_install(WHAT ARGS DOCDIR EXPECTED...): cmake --install with the
# list ARGS puts exactly EXPECTED under PREFIX, LICENSE, CHANGELOG.md and
# docs/guide.md (in DOCDIR) as they are in the source tree.
function(check_install what args docdir)
  set(expected ${ARGN})
  file(REMOVE_RECURSE "${PREFIX}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: cmake --install failed (${rc}):\n${out}")
  endif()
  file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
  list(SORT installed)
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    list(JOIN installed "\n  " got)
    list(JOIN expected "\n  " want)
    message(FATAL_ERROR "${what}: installed:\n  ${got}\nexpected:\n  ${want}")
  endif()
  foreach(doc LICENSE CHANGELOG.md docs/guide.md)
    file(SHA256 "${PREFIX}/${docdir}${doc}" got)
    file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../${doc}" want)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "${what}: ${docdir}${doc} differs from the source tree's")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${PREFIX}")
  message(STATUS "${what}: ${installed}")
endfunction()

check_install("installed" "" share/doc/corvane/
              "bin/${PROGRAM}" share/doc/corvane/LICENSE share/doc/corvane/README.md
              share/doc/corvane/CHANGELOG.md share/doc/corvane/docs/guide.md)
check_install("the archive's folder" "--component;archive" "" "${PROGRAM}" LICENSE README.md
              CHANGELOG.md docs/guide.md)
