# Installs the build tree BUILD_DIR into PREFIX (emptied first) and checks
# that exactly the program PROGRAM (its file name) and its documents
# arrive, where they belong: nothing of the tests, fuzz targets or
# benchmarks, and not the flat layout of the archives. Then the component
# "archive" alone, which the archives' folder is made of: the same files,
# the program beside the documents. The documents are checked by
# CHECK_DOCS (tests/docs/check_docs.py folder): the source tree's (README.md
# without its source-only parts), their links resolving where they are
# installed, naming no file that is not installed beside them.
# cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> -DPROGRAM=<name> -DPYTHON=<python3>
#       -DCHECK_DOCS=<check_docs.py> -P install_layout.cmake

if(NOT PYTHON)
  set(PYTHON python3)
endif()

# check_install(WHAT ARGS DOCDIR EXPECTED...): cmake --install with the
# list ARGS puts exactly EXPECTED under PREFIX, and the documents in DOCDIR
# stand alone there.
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
  execute_process(COMMAND "${PYTHON}" "${CHECK_DOCS}" folder "${CMAKE_CURRENT_LIST_DIR}/.."
                          "${PREFIX}/${docdir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the documents in ${docdir} do not stand alone (above)")
  endif()
  file(REMOVE_RECURSE "${PREFIX}")
  message(STATUS "${what}: ${installed}")
endfunction()

check_install("installed" "" share/doc/corvane/
              "bin/${PROGRAM}" share/doc/corvane/LICENSE share/doc/corvane/README.md
              share/doc/corvane/CHANGELOG.md share/doc/corvane/docs/guide.md)
check_install("the archive's folder" "--component;archive" "" "${PROGRAM}" LICENSE README.md
              CHANGELOG.md docs/guide.md)
