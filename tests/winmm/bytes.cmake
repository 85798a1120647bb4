# SPDX-License-Identifier: MIT
# The winmm driver under Wine plays and records through the system's waveform audio, which Wine
# sends to its ALSA driver: the default PCM is a file plugin over the private sound server, so
# the bytes played land in a file and those recorded come from one. Both must be exact. The
# devices are chosen by name: Wine's numbering changes between prefixes.
# Usage: cmake -DPROBE=... -DEMULATOR=... -DWORK=... -DPLUGIN=... -DSERVER_DIR=... -DBITS=... -P bytes.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")
set(rate 48000)
set(channels 2)
math(EXPR bytes "${rate} / 2 * ${BITS} / 8 * ${channels}")  # half a second

# Bytes that are no pattern a device could get right by accident.
string(RANDOM LENGTH ${bytes} ALPHABET 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ noise)
file(WRITE ${WORK}/data.raw "${noise}")
string(RANDOM LENGTH ${bytes} ALPHABET 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ noise)
file(WRITE ${WORK}/in.raw "${noise}")

include(${CMAKE_CURRENT_LIST_DIR}/wine_alsa.cmake)
use_wine_alsa(${WORK} ${PLUGIN} ${SERVER_DIR})
set(ENV{TONVALE_DRIVER} winmm)

function(probe)
  execute_process(COMMAND ${emulator} ${PROBE} ${ARGN} WORKING_DIRECTORY ${WORK} TIMEOUT 60
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "probe ${ARGN}: exit ${result}\n${out}\n${err}")
  endif()
endfunction()

function(expect_same a b what)
  execute_process(COMMAND cmp ${WORK}/${a} ${WORK}/${b} RESULT_VARIABLE same OUTPUT_VARIABLE why ERROR_VARIABLE why)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "${BITS}-bit: ${what}: ${why}")
  endif()
endfunction()

probe(play "Out: default" ${rate} ${BITS} ${channels} data.raw)
expect_same(out.raw data.raw "the bytes played are not the ones given")
probe(record "In: default" ${rate} ${BITS} ${channels} ${bytes} recorded.raw)
expect_same(recorded.raw in.raw "the bytes recorded are not the device's")
