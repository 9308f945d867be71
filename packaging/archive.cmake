# The release archive of a build tree: installs the component "archive"
# (the program, README.md, LICENSE) stripped into a folder NAME and writes it
# as BUILD_DIR/NAME.FORMAT through archive.py, every entry dated by
# SOURCE_DATE_EPOCH when it is set, else by the time of the commit that the
# source tree is checked out at. Run by `cmake --build <tree> --target archive`.
#
#   cmake -DBUILD_DIR=<tree> -DSOURCE_DIR=<dir> -DGIT=<git> -DPYTHON=<python3>
#         -DNAME=<corvane-version-platform> -DFORMAT=<zip|tar.gz> -P archive.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/git_head.cmake)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  corvane_git_head("${SOURCE_DIR}" "${GIT}" head epoch)
  if(epoch STREQUAL "")
    message(FATAL_ERROR "${SOURCE_DIR} is not a git checkout: set SOURCE_DATE_EPOCH to the time "
                        "(seconds since 1970) that the archive's entries are to carry")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\", not a number of seconds")
endif()
if(NOT PYTHON)
  message(FATAL_ERROR "the archives are written by python3, which this tree's configuration did not find")
endif()

set(stage "${BUILD_DIR}/archive-stage")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component archive
                        --prefix "${stage}/${NAME}" --strip
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install of the component archive failed (${rc}):\n${out}")
endif()
set(archive "${BUILD_DIR}/${NAME}.${FORMAT}")
execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/archive.py" --mtime "${epoch}"
                        "${archive}" "${stage}/${NAME}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "archive.py failed (${rc})")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "archive: ${archive}")
