# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix-threads compilers, whose
# std::thread and std::mutex the library uses). Programs run under Wine (wine64), which ctest
# uses to discover and run the test programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TONVALE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TONVALE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TONVALE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TONVALE_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TONVALE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages: the target's own and those named by <Package>_DIR (googletest built for the target).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
find_program(TONVALE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TONVALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TONVALE_WINE})
endif()
