# Warnings, as errors, on corvane's own targets: every library and program
# defined in a directory of this source tree. Not on GoogleTest, which the
# cross build compiles from Debian's source package (tests/CMakeLists.txt)
# and which is not written to these warnings.
if(MSVC)
  set(CORVANE_WARNINGS /W4 /WX)
else()
  set(CORVANE_WARNINGS -Wall -Wextra -Werror)
endif()

# Gives the warnings to the targets of `dir` and of its subdirectories that
# lie inside the source tree.
function(corvane_warnings_below dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CORVANE_WARNINGS}>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${sub}" NORMALIZE inside)
    if(inside)
      corvane_warnings_below("${sub}")
    endif()
  endforeach()
endfunction()
