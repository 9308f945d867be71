# corvane_git_head(SOURCE_DIR GIT HASH_VAR TIME_VAR): the full hash and the
# commit time (seconds since 1970) of HEAD when SOURCE_DIR is the top of a
# git checkout; both empty when it is not: an unpacked source archive, a copy
# without .git, a copy lying inside some other repository, a checkout
# without a commit, no git at all (GIT empty).
function(corvane_git_head source git hash_var time_var)
  set(hash "")
  set(time "")
  if(git)
    execute_process(COMMAND "${git}" -C "${source}" rev-parse --show-toplevel
                    RESULT_VARIABLE rc OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source}" real_source)
      if(top STREQUAL real_source)
        execute_process(COMMAND "${git}" -C "${source}" log -1 --format=%H%n%ct HEAD
                        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(rc EQUAL 0 AND out MATCHES "^([0-9a-f]+)\n([0-9]+)$")
          set(hash "${CMAKE_MATCH_1}")
          set(time "${CMAKE_MATCH_2}")
        endif()
      endif()
    endif()
  endif()
  set(${hash_var} "${hash}" PARENT_SCOPE)
  set(${time_var} "${time}" PARENT_SCOPE)
endfunction()
