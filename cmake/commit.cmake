# Writes the header that names, for --version, the commit a build is made
# from: " (9424758)" (the first seven hex digits of HEAD) when SOURCE_DIR is
# the top of a git checkout, nothing when it is not (cmake/git_head.cmake).
# Run at every build, so the name follows each new commit; the header is
# rewritten only when its text changes, so that only what includes it is
# compiled again.
#
#   cmake -DSOURCE_DIR=<dir> -DGIT=<git or empty> -DOUTPUT=<header> -P commit.cmake
#
# Seven digits, cut here rather than by `git rev-parse --short`, whose length
# grows with the number of objects in the repository: two clones of one
# commit name it alike.
include(${CMAKE_CURRENT_LIST_DIR}/git_head.cmake)
corvane_git_head("${SOURCE_DIR}" "${GIT}" head head_time)
string(SUBSTRING "${head}" 0 7 commit)

if(commit STREQUAL "")
  set(suffix "")
else()
  set(suffix " (${commit})")
endif()
set(text "// Generated at build time by cmake/commit.cmake: the commit that this
// build is made from, as --version prints it after the version, or nothing
// when the source tree is not a git checkout.
#pragma once
#define CORVANE_COMMIT_SUFFIX \"${suffix}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
