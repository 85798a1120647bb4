# SPDX-License-Identifier: MIT
# The shared library libtonvale.so: the audio library and its platform layer in one, with the
# project's version and an SONAME of its major version. Both static libraries are compiled with
# hidden visibility, so it exports what the public headers mark TONVALE_API and nothing else;
# the static libraries stay whole for the programs and the tests, which may use internals.
set_target_properties(tonvale_audio tonvale_platform PROPERTIES CXX_VISIBILITY_PRESET hidden)

add_library(tonvale_shared SHARED ${PROJECT_SOURCE_DIR}/audio/shared/shared_library.cpp)
set_target_properties(tonvale_shared PROPERTIES OUTPUT_NAME tonvale EXPORT_NAME audio
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_libraries(tonvale_shared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tonvale_audio,tonvale_platform>")
# The audio library names the platform layer as a plain dependency too; whole it is.
set_target_properties(tonvale_shared PROPERTIES LINK_LIBRARY_OVERRIDE_tonvale_platform WHOLE_ARCHIVE)
if(WIN32)
  # tonvale.dll with its import library libtonvale.dll.a; its users import the marked API.
  target_compile_definitions(tonvale_audio PRIVATE TONVALE_BUILDING)
  target_compile_definitions(tonvale_platform PRIVATE TONVALE_BUILDING)
  target_compile_definitions(tonvale_shared INTERFACE TONVALE_SHARED)
  set_target_properties(tonvale_shared PROPERTIES PREFIX "" IMPORT_PREFIX lib)
else()
  target_link_options(tonvale_shared PRIVATE -Wl,--no-undefined)
endif()
target_include_directories(tonvale_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/audio/include> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
find_package(Threads REQUIRED)
target_link_libraries(tonvale_shared INTERFACE Threads::Threads)
target_compile_features(tonvale_shared INTERFACE cxx_std_20)
install(TARGETS tonvale_shared EXPORT tonvaleTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# pkg-config: tonvale.pc, relocatable (its prefix is found from where it lies).
file(RELATIVE_PATH TONVALE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TONVALE_PC_TO_PREFIX "${TONVALE_PC_TO_PREFIX}")
set(TONVALE_PC_REQUIRES_PRIVATE "")
if(TONVALE_WITH_ALSA)
  list(APPEND TONVALE_PC_REQUIRES_PRIVATE alsa)
endif()
list(JOIN TONVALE_PC_REQUIRES_PRIVATE ", " TONVALE_PC_REQUIRES_PRIVATE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tonvale.pc.in ${PROJECT_BINARY_DIR}/tonvale.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tonvale.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
