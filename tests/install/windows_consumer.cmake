# SPDX-License-Identifier: MIT
# Installs the Windows build into a folder of its own and builds a library user's program against
# the installed headers and DLL, with <windows.h> included first.
# Usage: cmake -DBINARY_DIR=... -DWORK=... -DCXX=... -DSOURCE=... -P windows_consumer.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK}/prefix
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install: ${err}")
endif()
file(GLOB import_library ${WORK}/prefix/lib*/libtonvale.dll.a ${WORK}/prefix/lib/*/libtonvale.dll.a)
if(NOT import_library OR NOT EXISTS ${WORK}/prefix/bin/tonvale.dll)
  message(FATAL_ERROR "the install holds no tonvale.dll with its import library")
endif()
execute_process(COMMAND ${CXX} -std=c++20 -DTONVALE_SHARED -I${WORK}/prefix/include ${SOURCE}
    ${import_library} -o ${WORK}/consumer.exe
  RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the program does not build against the installed headers:\n${err}")
endif()
