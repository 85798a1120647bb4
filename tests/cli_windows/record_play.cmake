# SPDX-License-Identifier: MIT
# tonvale-cli.exe under Wine on the virtual driver: a recording to a file and one to standard
# output hold exactly the samples asked for, both play back, and a stream goes through a pipe
# from one run to the other. Usage: cmake -DCLI=... -DEMULATOR=... -DWORK=... -P record_play.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")

function(run expected)
  execute_process(COMMAND ${emulator} ${CLI} ${ARGN} WORKING_DIRECTORY ${WORK} TIMEOUT 60
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result STREQUAL expected)
    message(FATAL_ERROR "tonvale-cli ${ARGN}: exit ${result}, not ${expected}\n${out}\n${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_size file bytes)
  file(SIZE ${WORK}/${file} size)
  if(NOT size EQUAL bytes)
    message(FATAL_ERROR "${file}: ${size} bytes, not ${bytes}")
  endif()
endfunction()

# Half a second of 48 kHz 16-bit stereo: 96000 bytes behind a 44-byte header.
run(0 --driver virtual record -s 0.5 take.wav)
expect_size(take.wav 96044)
run(0 info take.wav)
if(NOT output MATCHES "24000 samples")
  message(FATAL_ERROR "info: ${output}")
endif()
run(0 --driver virtual play take.wav)
if(NOT output MATCHES "Played take.wav: 00:00.5 of 00:00.5")
  message(FATAL_ERROR "play: ${output}")
endif()

# Standard output in binary: every byte as written (a text mode would add 13 before each 10, and
# ten channels put a 10 in the header).
execute_process(COMMAND ${emulator} ${CLI} --driver virtual record -s 0.5 -c 10 - WORKING_DIRECTORY ${WORK}
  OUTPUT_FILE ${WORK}/stream.wav RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "record to standard output: exit ${result}")
endif()
expect_size(stream.wav 480044)

# A stream from one run through a pipe into another.
execute_process(COMMAND ${emulator} ${CLI} --driver virtual record -s 0.25 -
  COMMAND ${emulator} ${CLI} --driver virtual play -
  WORKING_DIRECTORY ${WORK} RESULTS_VARIABLE results ERROR_VARIABLE err TIMEOUT 60)
if(NOT results STREQUAL "0;0" OR NOT err MATCHES "Played standard input: 00:00.2")
  message(FATAL_ERROR "record | play: exits ${results}\n${err}")
endif()

# Bad arguments and a missing file get their exit codes.
run(2 --driver virtual record -b 12 bad.wav)
run(5 info missing.wav)
