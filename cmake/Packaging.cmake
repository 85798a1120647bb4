# SPDX-License-Identifier: MIT
# Debian packages by CPack (make package): the programs, the runtime library and the development
# files, one package per install component. Dependencies on other packages come from the shared
# objects (dpkg-shlibdeps); the development package names the few a user's build needs.
set(TONVALE_PACKAGE_MAINTAINER "Tonvale developers <developers@tonvale.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonvale)
set(CPACK_PACKAGE_VENDOR "the Tonvale developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TONVALE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL programs runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tonvale)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "sound recorder for the desktop and the command line
Tonvale records sound from an input device into memory, plays it back with
left and right volume, and saves and loads PCM WAV files. The window
(tonvale) lets the user pick the devices and the format; tonvale-cli does the
same on headless machines and in scripts, recording straight into a file that
stays valid after every buffer.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtonvale${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "audio player and recorder components - shared library
Tonvale's component library: a player and a recorder that never own audio
memory (the owner lends every buffer and gets it back through events), the
PCM data format and device capability objects, and PCM WAV file routines,
over PipeWire, ALSA and a virtual driver for tests.")

# The PipeWire driver opens libpipewire at run time, so dpkg-shlibdeps does not see it. Without
# it the driver is not the default and ALSA serves (its "default" PCM reaches a PipeWire server
# through PipeWire's ALSA plugin): recommended, not required, by the packages holding the driver.
# The package is the one that holds the library here; 0.3.50 brought pw_stream_get_time_n.
if(TONVALE_WITH_PIPEWIRE)
  set(TONVALE_PIPEWIRE_PACKAGE libpipewire-0.3-0)
  find_program(TONVALE_DPKG_QUERY dpkg-query)
  if(TONVALE_DPKG_QUERY)
    execute_process(COMMAND ${TONVALE_DPKG_QUERY} -S "*/libpipewire-0.3.so.0"
      OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(owner MATCHES "^([^:, ]+)")
      set(TONVALE_PIPEWIRE_PACKAGE ${CMAKE_MATCH_1})
    endif()
  endif()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "${TONVALE_PIPEWIRE_PACKAGE} (>= 0.3.50)")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${TONVALE_PIPEWIRE_PACKAGE} (>= 0.3.50)")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtonvale-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
if(TONVALE_WITH_ALSA)
  # The static libraries and the CMake package find ALSA through pkg-config.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libasound2-dev, pkg-config")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "audio player and recorder components - development files
The headers of Tonvale's component library, the static libraries, a CMake
package (find_package(tonvale), target tonvale::audio) and a pkg-config file
(tonvale.pc).")

# Every package carries the licence and a changelog where Debian looks for them.
set(TONVALE_PACKAGE_DATE "Mon, 21 Dec 2026 12:00:00 +0000")  # the release's
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*\n(Permission is hereby)" "\\1" licence "${licence}")
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" licence "${licence}")
foreach(component programs runtime dev)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(dir ${PROJECT_BINARY_DIR}/packaging/${package})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${dir}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${dir}/changelog @ONLY)
  file(REMOVE ${dir}/changelog.gz)
  execute_process(COMMAND gzip -9n ${dir}/changelog)
  install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
endforeach()

include(CPack)
