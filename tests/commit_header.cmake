# cmake/commit.cmake names the commit of a git checkout, follows it to the
# next commit, and names nothing where the source tree is no checkout of its
# own: a folder without .git inside another repository, a repository without
# a commit, no git. SCRATCH is emptied first.
# cmake -DGIT=<git> -DSCRATCH=<dir> -P commit_header.cmake
set(script ${CMAKE_CURRENT_LIST_DIR}/../cmake/commit.cmake)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/repo/inner")
set(failures "")

function(git)
  execute_process(COMMAND "${GIT}" -C "${SCRATCH}/repo" -c user.name=t -c user.email=t@example.invalid
                          -c commit.gpgsign=false ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${out}")
  endif()
  set(git_out "${out}" PARENT_SCOPE)
endfunction()

# expect(WHAT SOURCE GIT SUFFIX): the header written for SOURCE defines
# CORVANE_COMMIT_SUFFIX as SUFFIX.
function(expect what source git suffix)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${source} -DGIT=${git}
                          -DOUTPUT=${SCRATCH}/out/run/commit.hpp -P ${script}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(text "")
  if(EXISTS "${SCRATCH}/out/run/commit.hpp")
    file(READ "${SCRATCH}/out/run/commit.hpp" text)
  endif()
  string(FIND "${text}" "#define CORVANE_COMMIT_SUFFIX \"${suffix}\"\n" at)
  if(NOT rc EQUAL 0 OR at EQUAL -1)
    set(failures "${failures}\n${what}: status ${rc} ${err}, wrote:\n${text}" PARENT_SCOPE)
  endif()
endfunction()

git(init -q)
expect("a repository without a commit" "${SCRATCH}/repo" "${GIT}" "")
file(WRITE "${SCRATCH}/repo/a.txt" "one\n")
git(add a.txt)
git(commit -q -m one)
git(rev-parse HEAD)
string(SUBSTRING "${git_out}" 0 7 first)
expect("a checkout" "${SCRATCH}/repo" "${GIT}" " (${first})")
file(WRITE "${SCRATCH}/repo/a.txt" "two\n")
git(commit -q -a -m two)
git(rev-parse HEAD)
string(SUBSTRING "${git_out}" 0 7 second)
expect("the next commit of the checkout" "${SCRATCH}/repo" "${GIT}" " (${second})")
expect("a folder without .git inside a repository" "${SCRATCH}/repo/inner" "${GIT}" "")
expect("a checkout, without git" "${SCRATCH}/repo" "" "")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "commit.cmake: ${first}, then ${second}, then nothing where there is no checkout")
