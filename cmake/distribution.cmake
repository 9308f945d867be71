# How the programs of the release archives are built (presets release-linux
# and release-win), beyond an ordinary optimised build:
#
# CORVANE_REPRODUCIBLE: the same sources give the same bytes, whatever the
#   folder they are built in and whenever: the source and build folders are
#   written into nothing (__FILE__, debug information) under their own names,
#   and corvane.exe carries no link time (its PE header's TimeDateStamp is 0).
# CORVANE_STATIC_RUNTIME: the native program carries libstdc++ and libgcc
#   itself and needs of the system nothing but the C library. (corvane.exe is
#   linked wholly statically in every build.)
#
# Neither goes with the sanitizer or fuzzing builds, whose runtimes expect
# the shared C++ runtime and real paths.
option(CORVANE_REPRODUCIBLE "Map the build's folders out of the binaries and leave out link times" OFF)
option(CORVANE_STATIC_RUNTIME "Link libstdc++ and libgcc statically into the native program" OFF)

if((CORVANE_REPRODUCIBLE OR CORVANE_STATIC_RUNTIME) AND (CORVANE_SANITIZE OR CORVANE_TSAN OR CORVANE_FUZZ))
  message(FATAL_ERROR "CORVANE_REPRODUCIBLE and CORVANE_STATIC_RUNTIME are for release builds, "
                      "not with CORVANE_SANITIZE, CORVANE_TSAN or CORVANE_FUZZ")
endif()

if(CORVANE_REPRODUCIBLE)
  # The source folder becomes "", the build folder "build/" (the last map
  # that matches applies: also to a build folder inside the source folder).
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                      "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
  if(MINGW)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()

# corvane_static_runtime(TARGET): links TARGET's C++ runtime into it. The
# sections of libstdc++.a that nothing calls are left out: among them
# std::random_device, which would bring a call of arc4random (glibc 2.36).
# What stays sets the oldest glibc the program runs on, 2.35: libgcc's
# unwinder calls _dl_find_object.
function(corvane_static_runtime target)
  if(CORVANE_STATIC_RUNTIME AND NOT MINGW AND NOT MSVC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()
