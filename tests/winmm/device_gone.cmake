# SPDX-License-Identifier: MIT
# A device gone under an open stream of the winmm driver: a private sound server of the test's own
# is stopped while the probe plays or records through Wine's ALSA driver. Wine then says nothing
# (no error, no buffer done); the driver's stall detection must end the stream.
# Usage: cmake -DPROBE=... -DEMULATOR=... -DWORK=... -DPLUGIN=... -DSERVER=... -DDIRECTION=out|in -P device_gone.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
separate_arguments(emulator NATIVE_COMMAND "${EMULATOR}")
string(MD5 hash "${WORK}")
string(SUBSTRING "${hash}" 0 12 hash)
set(server_dir /tmp/tonvale-pw-gone-${hash})
execute_process(COMMAND ${SERVER} stop ${server_dir})
execute_process(COMMAND ${SERVER} start ${server_dir} RESULT_VARIABLE started)
if(started EQUAL 77)
  message(FATAL_ERROR "no PipeWire packages: the server cannot start")
elseif(NOT started EQUAL 0)
  message(FATAL_ERROR "the sound server did not start")
endif()
file(WRITE ${WORK}/in.raw "recorded bytes")
include(${CMAKE_CURRENT_LIST_DIR}/wine_alsa.cmake)
use_wine_alsa(${WORK} ${PLUGIN} ${server_dir})
set(ENV{TONVALE_DRIVER} winmm)
execute_process(COMMAND ${emulator} ${PROBE} ${DIRECTION}
  COMMAND sh -c "read line && echo \"probe: $line\" >&2 && \"$0\" stop \"$1\"; cat" ${SERVER} ${server_dir}
  RESULTS_VARIABLE results OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
execute_process(COMMAND ${SERVER} stop ${server_dir})
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "exits ${results}: ${out}\n${err}")
endif()
