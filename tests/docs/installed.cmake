# Installs the build tree BUILD_DIR twice under SCRATCH, as `cmake --install`
# does (the documents in share/doc/corvane/) and as the archives' folder
# (the component "archive"), and checks the documents of each with
# CHECK (check_docs.py folder).
#   cmake -DPYTHON=<python3> -DCHECK=<check_docs.py> -DSOURCE_DIR=<dir>
#         -DBUILD_DIR=<tree> -DSCRATCH=<dir> -P installed.cmake
function(check_folder what args folder)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${SCRATCH}/prefix" ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: cmake --install failed (${rc}):\n${out}")
  endif()
  execute_process(COMMAND "${PYTHON}" "${CHECK}" folder "${SOURCE_DIR}" "${SCRATCH}/prefix/${folder}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the documents in ${folder} do not stand alone (above)")
  endif()
  message(STATUS "${what}: the documents stand alone")
  file(REMOVE_RECURSE "${SCRATCH}")
endfunction()

check_folder("installed" "" share/doc/corvane)
check_folder("the archive's folder" "--component;archive" .)
