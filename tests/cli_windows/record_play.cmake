# SPDX-License-Identifier: MIT
# tonvale-cli.exe under Wine on the virtual driver: a recording to a file and one to standard
# output hold exactly the samples asked for, both play back, and a stream goes through a pipe
# from one run to the other. Usage: cmake -DCLI=... -DEMULATOR=... -DWORK=... [-DENCODED=ON] -P record_play.cmake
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

# run, and the output must match Pattern.
function(run_matching expected pattern)
  run(${expected} ${ARGN})
  if(NOT output MATCHES "${pattern}")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "tonvale-cli ${command}: the output does not match \"${pattern}\":\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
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
run_matching(0 "24000 samples" info take.wav)
run_matching(0 "Played take.wav: 00:00.5 of 00:00.5" --driver virtual play take.wav)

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

# UTF-8 names from the command line to the file system and back, also the split files' names.
run(0 --driver virtual record -s 0.3 --max-file-time 0.2 "ünï€ódé.wav")
file(GLOB split RELATIVE ${WORK} "${WORK}/ünï€ódé-*.wav")
if(NOT split STREQUAL "ünï€ódé-001.wav;ünï€ódé-002.wav")
  message(FATAL_ERROR "the split files of ünï€ódé.wav: ${split}")
endif()
run_matching(0 "Played ünï€ódé-001.wav: 00:00.2 of 00:00.2" --driver virtual play "ünï€ódé-001.wav")

# Ctrl-C (Wine gives SIGINT to the console's handler) ends a recording with a valid file.
execute_process(COMMAND sh -c "\"$@\" --driver virtual record stopped.wav & pid=$!; sleep 1.5; kill -INT $pid; wait $pid"
    sh ${emulator} ${CLI} WORKING_DIRECTORY ${WORK} TIMEOUT 60 RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT err MATCHES "Recorded stopped.wav: .*\\(stopped\\)")
  message(FATAL_ERROR "record ended by Ctrl-C: exit ${result}\n${err}")
endif()
run_matching(0 "valid already" repair stopped.wav)

# The encoded types through libsndfile's DLL (built by scripts/windows-codecs, without MP3), by
# UTF-8 names; without libsndfile they are refused by name, and nothing is written.
if(ENCODED)
  foreach(type flac ogg opus)
    run(0 --driver virtual record -s 0.5 "ü€.${type}")
    run_matching(0 "Length: 24000 samples" info "ü€.${type}")
    run_matching(0 "Played ü€.${type}: 00:00.5 of 00:00.5" --driver virtual play "ü€.${type}")
  endforeach()
  run(2 --driver virtual record -s 0.3 take.mp3)
  if(NOT output MATCHES "MP3: the libsndfile of this build has no MP3 codec" OR EXISTS ${WORK}/take.mp3)
    message(FATAL_ERROR "record into an MP3 file: ${output}")
  endif()
else()
  run(2 --driver virtual record -s 0.3 take.flac)
  if(NOT output MATCHES "FLAC: this build was made without libsndfile; it writes and reads WAV only" OR EXISTS ${WORK}/take.flac)
    message(FATAL_ERROR "record into a FLAC file: ${output}")
  endif()
  file(WRITE ${WORK}/other.flac "fLaC and no more")
  foreach(command play info)
    run_matching(5 "other.flac \\(FLAC\\): this build was made without libsndfile" --driver virtual ${command} other.flac)
  endforeach()
endif()

# Bad arguments and a missing file get their exit codes.
run(2 --driver virtual record -b 12 bad.wav)
run(5 info missing.wav)
