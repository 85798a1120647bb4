# SPDX-License-Identifier: MIT
# What a Windows build needs of the build machine: the header-only command-line parser, which
# Debian installs under /usr/include beside the host's C library. A folder of the build tree holds
# a link to its headers alone, so the target's compiler never sees the host's /usr/include.
if(NOT TARGET CLI11::CLI11 AND EXISTS /usr/include/CLI/CLI.hpp)
  set(tonvale_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${tonvale_host_headers})
  if(NOT EXISTS ${tonvale_host_headers}/CLI)
    file(CREATE_LINK /usr/include/CLI ${tonvale_host_headers}/CLI SYMBOLIC)
  endif()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${tonvale_host_headers})
  set(CLI11_FOUND TRUE)
endif()
# pkg-config answers for the target's libraries only, never the build machine's: MinGW's own and
# the codecs scripts/windows-codecs built (TONVALE_WINDOWS_CODECS, its install folder).
set(TONVALE_WINDOWS_CODECS "" CACHE PATH "libsndfile and its codecs built for the target")
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TONVALE_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
if(TONVALE_WINDOWS_CODECS AND EXISTS ${TONVALE_WINDOWS_CODECS}/.tonvale-ready)
  set(ENV{PKG_CONFIG_LIBDIR} ${TONVALE_WINDOWS_CODECS}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR})
  list(APPEND CMAKE_FIND_ROOT_PATH ${TONVALE_WINDOWS_CODECS})
endif()
# The encoded file types come through libsndfile, which Debian does not build for MinGW: without
# one for the target, tonvale-cli writes and reads WAV only.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TONVALE_TARGET_SNDFILE QUIET sndfile)
endif()
if(NOT TONVALE_TARGET_SNDFILE_FOUND)
  message(STATUS "No libsndfile for ${TONVALE_MINGW_TRIPLE}: tonvale-cli writes and reads WAV only")
  set(TONVALE_WITH_SNDFILE OFF CACHE BOOL "" FORCE)
else()
  set(TONVALE_WITH_SNDFILE ON CACHE BOOL "" FORCE)
endif()
# Windows has neither of the Linux drivers nor, in Debian, a Qt for MinGW.
set(TONVALE_WITH_ALSA OFF CACHE BOOL "" FORCE)
set(TONVALE_WITH_PIPEWIRE OFF CACHE BOOL "" FORCE)
set(TONVALE_WITH_APP OFF CACHE BOOL "" FORCE)

# Programs and DLLs in one folder, with the compiler's runtime DLLs beside them, so that every
# program finds what it links to, as an installed one would.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}")
    file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
endforeach()
# libsndfile's DLL (its codecs are inside it) beside tonvale-cli.exe, in the build and installed.
if(TONVALE_WITH_SNDFILE)
  foreach(dir IN LISTS TONVALE_TARGET_SNDFILE_LIBRARY_DIRS)
    file(GLOB sndfile_dll ${dir}/../bin/libsndfile*.dll)
    if(sndfile_dll)
      file(COPY ${sndfile_dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
      install(FILES ${sndfile_dll} DESTINATION bin COMPONENT programs)
    endif()
  endforeach()
endif()

# Test programs run under Wine in the build's own prefix (scripts/wine-prefix), with a HOME of
# its own so that Wine writes nothing under the user's.
if(TONVALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    HOME=${CMAKE_BINARY_DIR}/wine-prefix/home WINEDEBUG=-all "WINEDLLOVERRIDES=winemenubuilder.exe=d"
    ${TONVALE_WINE})
endif()
