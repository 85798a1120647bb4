# SPDX-License-Identifier: MIT
# Installs the build into a private prefix, then builds and runs a library user's program against
# it three ways: CMake's package with the shared library and with the static ones, and pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(consumer ${SOURCE_DIR}/tests/install/consumer)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# A consumer program that ran and passed, linked to libtonvale.so.N or not.
function(check_consumer program shared)
  run("the consumer ${program}" ${program})
  message(STATUS "${program}: ${out}")
  run("readelf" readelf -d ${program})
  string(FIND "${out}" "[libtonvale.so." needed)
  if(shared AND needed EQUAL -1)
    message(FATAL_ERROR "${program} does not use the shared library:\n${out}")
  elseif(NOT shared AND NOT needed EQUAL -1)
    message(FATAL_ERROR "${program} uses the shared library, not the static ones:\n${out}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})

foreach(kind shared static)
  set(build ${WORK_DIR}/cmake-${kind})
  if(kind STREQUAL static)
    set(static ON)
  else()
    set(static OFF)
  endif()
  run("configuring the ${kind} consumer" ${CMAKE_COMMAND} -S ${consumer} -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCONSUMER_STATIC=${static})
  run("building the ${kind} consumer" ${CMAKE_COMMAND} --build ${build})
  if(static)
    check_consumer(${build}/consumer FALSE)
  else()
    check_consumer(${build}/consumer TRUE)
  endif()
endforeach()

# pkg-config finds the installed tonvale.pc; the library is found at run time through the
# program's run path, as a package manager's /usr/lib would find it.
file(GLOB pc_file ${prefix}/*/pkgconfig/tonvale.pc ${prefix}/*/*/pkgconfig/tonvale.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no tonvale.pc under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs tonvale)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --variable=libdir tonvale)
string(STRIP "${out}" libdir)
run("building the pkg-config consumer" c++ -std=c++20 ${consumer}/main.cpp -o ${WORK_DIR}/consumer-pc
  ${flags} -Wl,-rpath,${libdir})
check_consumer(${WORK_DIR}/consumer-pc TRUE)
