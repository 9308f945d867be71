# Cross-compiling corvane.exe with Debian's MinGW-w64 (posix threads flavour).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows programs that the build makes (the tests among them) run here
# under Wine, when it is installed.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CORVANE_WINE NAMES wine wine64 wine-stable)
  if(CORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CORVANE_WINE}")
  endif()
endif()
