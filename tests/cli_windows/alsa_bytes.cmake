# SPDX-License-Identifier: MIT
# tonvale-cli.exe under Wine plays and records through the system's waveform audio, which Wine
# sends to its ALSA driver: the default PCM is a file plugin over the private sound server, so
# the bytes played land in a file and those recorded come from one. Both must be the WAV file's
# data exactly. The devices are chosen by name: Wine's numbering changes between prefixes.
# Usage: cmake -DCLI=... -DEMULATOR=... -DWORK=... -DPLUGIN=... -DSERVER_DIR=... -DBITS=... [-DENCODED=ON] -P alsa_bytes.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")
set(rate 48000)
set(channels 2)
math(EXPR align "${BITS} / 8 * ${channels}")
math(EXPR bytes "${rate} / 2 * ${align}")  # half a second

# The data: bytes that are no pattern a device could get right by accident.
string(RANDOM LENGTH ${bytes} ALPHABET 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ noise)
file(WRITE ${WORK}/data.raw "${noise}")
file(WRITE ${WORK}/in.raw "${noise}")

include(${CMAKE_CURRENT_LIST_DIR}/../winmm/wine_alsa.cmake)
use_wine_alsa(${WORK} ${PLUGIN} ${SERVER_DIR})

# Wine's own process (not the program, whose faults Wine reports as an exit code) was once seen
# to die of SIGSEGV as it ended, after the program was done, on a loaded machine: that run alone
# is made again, and says so.
function(cli)
  execute_process(COMMAND ${emulator} ${CLI} ${ARGN} WORKING_DIRECTORY ${WORK} TIMEOUT 60
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result STREQUAL "Segmentation fault")
    message(STATUS "Wine died of SIGSEGV running tonvale-cli ${ARGN}; once more")
    execute_process(COMMAND ${emulator} ${CLI} ${ARGN} WORKING_DIRECTORY ${WORK} TIMEOUT 60
      RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "tonvale-cli ${ARGN}: exit ${result}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The devices by the names Wine gives the default PCM.
cli(devices)
if(NOT output MATCHES "Out: default" OR NOT output MATCHES "In: default")
  message(FATAL_ERROR "Wine lists no ALSA default device:\n${output}")
endif()

# A WAV file of the data: the header of a recording of this format and length, the data ours.
cli(--driver virtual record -s 0.5 -b ${BITS} -c ${channels} -r ${rate} header.wav)
execute_process(COMMAND head -c 44 ${WORK}/header.wav OUTPUT_FILE ${WORK}/play.wav)
file(APPEND ${WORK}/play.wav "${noise}")

cli(play -d "Out: default" play.wav)
execute_process(COMMAND cmp ${WORK}/out.raw ${WORK}/data.raw RESULT_VARIABLE same OUTPUT_VARIABLE why)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${BITS}-bit: the bytes played are not the file's data: ${why}")
endif()

cli(record -d "In: default" -s 0.5 -b ${BITS} -c ${channels} -r ${rate} recorded.wav)
execute_process(COMMAND tail -c +45 ${WORK}/recorded.wav OUTPUT_FILE ${WORK}/recorded.raw)
execute_process(COMMAND cmp ${WORK}/recorded.raw ${WORK}/in.raw RESULT_VARIABLE same OUTPUT_VARIABLE why)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${BITS}-bit: the bytes recorded are not the device's: ${why}")
endif()

# FLAC keeps every bit (it holds 8 to 24-bit samples): recorded from the device into a FLAC file,
# then played from it, the bytes at the device's end are the ones it gave.
if(ENCODED AND BITS LESS 32)
  cli(record -d "In: default" -s 0.5 -b ${BITS} -c ${channels} -r ${rate} recorded.flac)
  file(REMOVE ${WORK}/out.raw)
  cli(play -d "Out: default" recorded.flac)
  execute_process(COMMAND cmp ${WORK}/out.raw ${WORK}/in.raw RESULT_VARIABLE same OUTPUT_VARIABLE why)
  if(NOT same EQUAL 0)
    message(FATAL_ERROR "${BITS}-bit: the bytes through a FLAC file are not the device's: ${why}")
  endif()
endif()
