# SPDX-License-Identifier: MIT
# The suite of the Windows build, run under Wine: every test program whose tests need no POSIX
# system of their own (the file-backed ALSA devices, the sound server, fork and pipes stay in the
# Linux build, which runs the same promises there).
file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
list(FILTER support_sources EXCLUDE REGEX "/alsa_[^/]*$")
add_library(tonvale_test_support STATIC ${support_sources})
target_include_directories(tonvale_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support
  ${PROJECT_SOURCE_DIR}/audio/device ${PROJECT_SOURCE_DIR}/audio/src)
target_link_libraries(tonvale_test_support PUBLIC tonvale_audio GTest::gtest GTest::gmock)
target_compile_definitions(tonvale_test_support PUBLIC
  TONVALE_RELIABILITY_SUMMARY_FILE="${CMAKE_BINARY_DIR}/reliability-summary.txt")
add_library(tonvale_test_home OBJECT home/private_home.cpp)

# One test program per folder, of its *_test.cpp files less those named in POSIX_ONLY.
function(tonvale_windows_test_folder name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "POSIX_ONLY")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  foreach(file IN LISTS arg_POSIX_ONLY)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}/${file})
  endforeach()
  add_executable(tonvale_${name}_tests ${sources})
  target_link_libraries(tonvale_${name}_tests PRIVATE tonvale_test_home tonvale_test_support GTest::gtest_main)
  gtest_discover_tests(tonvale_${name}_tests
    PROPERTIES ENVIRONMENT "TONVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 120)
endfunction()

tonvale_windows_test_folder(platform POSIX_ONLY filestream_test.cpp)
tonvale_windows_test_folder(audio)
tonvale_windows_test_folder(device POSIX_ONLY pw_library_test.cpp pw_names_test.cpp pw_default_name_test.cpp)
# The media subtype identifiers the format tests name.
target_link_libraries(tonvale_device_tests PRIVATE ksuser)
tonvale_windows_test_folder(components POSIX_ONLY alsa_components_test.cpp)
target_compile_definitions(tonvale_components_tests PRIVATE TONVALE_EXAMPLE_PATH="$<TARGET_FILE:tonvale_record_play>")
add_dependencies(tonvale_components_tests tonvale_record_play)

# The DLL exports the public API only, read from its export table.
add_test(NAME shared_library_exports
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/exports.sh $<TARGET_FILE:tonvale_shared> -
    ${PROJECT_SOURCE_DIR}/audio/include ${PROJECT_SOURCE_DIR}/platform/include)
tonvale_windows_test_folder(wav POSIX_ONLY wav_save_test.cpp wav_sox_test.cpp wav_writer_test.cpp wav_load_table_test.cpp
  wav_reader_test.cpp wav_repair_test.cpp wav_float_test.cpp)

# A program includes <windows.h> and the library's headers in either order: built, not run.
add_library(tonvale_header_orders OBJECT header_orders/system_first.cpp header_orders/system_first_lean.cpp
  header_orders/library_first.cpp)
target_link_libraries(tonvale_header_orders PRIVATE tonvale_shared)

# The emulator as one string, for the tests that are scripts.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
set(pipewire_alsa_plugin ${PROJECT_SOURCE_DIR}/.cache/pipewire-alsa/libasound_module_pcm_pipewire.so)

# tonvale-cli.exe as a user runs it, under Wine.
if(TONVALE_WITH_CLI)
  add_test(NAME cli_record_play_under_wine
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tonvale-cli> "-DEMULATOR=${emulator}" -DENCODED=${TONVALE_WITH_SNDFILE}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/cli_record_play -P ${CMAKE_CURRENT_SOURCE_DIR}/cli_windows/record_play.cmake)
endif()

# Through Wine's waveform audio to its ALSA driver, whose default PCM is a file plugin over the
# private sound server (scripts/sound-server), started once for these tests by a fixture as the
# Linux build's server tests do. One at a time: they share the server's sink.
string(MD5 build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 12 build_hash)
set(sound_server_dir /tmp/tonvale-pw-${build_hash})
set(sound_server ${PROJECT_SOURCE_DIR}/scripts/sound-server)
add_test(NAME sound_server_start
  COMMAND sh -c "\"$0\" stop \"$1\"; exec \"$0\" start \"$1\"" ${sound_server} ${sound_server_dir})
set_tests_properties(sound_server_start PROPERTIES FIXTURES_SETUP tonvale_sound_server LABELS server)
add_test(NAME sound_server_stop COMMAND ${sound_server} stop ${sound_server_dir})
set_tests_properties(sound_server_stop PROPERTIES FIXTURES_CLEANUP tonvale_sound_server LABELS server)
# Every byte through at 8, 16, 24 and 32 bits: the library's own calls, and tonvale-cli.exe.
add_executable(tonvale_bytes_probe winmm/bytes_probe.cpp)
target_link_libraries(tonvale_bytes_probe PRIVATE tonvale_audio)
foreach(bits 8 16 24 32)
  add_test(NAME winmm_alsa_bytes_${bits}bit
    COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:tonvale_bytes_probe> "-DEMULATOR=${emulator}" -DBITS=${bits}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/winmm_bytes_${bits} -DSERVER_DIR=${sound_server_dir} -DPLUGIN=${pipewire_alsa_plugin}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/winmm/bytes.cmake)
  set_tests_properties(winmm_alsa_bytes_${bits}bit PROPERTIES FIXTURES_REQUIRED tonvale_sound_server
    RUN_SERIAL ON LABELS server TIMEOUT 180)
  if(TONVALE_WITH_CLI)
    add_test(NAME cli_wine_alsa_bytes_${bits}bit
      COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tonvale-cli> "-DEMULATOR=${emulator}" -DBITS=${bits} -DENCODED=${TONVALE_WITH_SNDFILE}
        -DWORK=${CMAKE_CURRENT_BINARY_DIR}/wine_alsa_${bits} -DSERVER_DIR=${sound_server_dir} -DPLUGIN=${pipewire_alsa_plugin}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/cli_windows/alsa_bytes.cmake)
    set_tests_properties(cli_wine_alsa_bytes_${bits}bit PROPERTIES FIXTURES_REQUIRED tonvale_sound_server
      RUN_SERIAL ON LABELS server TIMEOUT 180)
  endif()
endforeach()

# The driver contract over the winmm driver, through the same server.
set(winmm_alsa ${CMAKE_CURRENT_BINARY_DIR}/winmm_contract)
file(MAKE_DIRECTORY ${winmm_alsa})
file(WRITE ${winmm_alsa}/asound.conf "pcm.null { type null }
pcm_type.pipewire { lib \"${pipewire_alsa_plugin}\" }
pcm.server { type pipewire playback_node \"tonvale-sink\" capture_node \"tonvale-source\" }
pcm.!default { type file slave.pcm \"server\" format \"raw\" file \"${winmm_alsa}/out.raw\" infile \"${winmm_alsa}/in.raw\" }
")
add_executable(tonvale_winmm_tests winmm/winmm_contract_test.cpp)
target_include_directories(tonvale_winmm_tests PRIVATE ${PROJECT_SOURCE_DIR}/audio/device)
target_link_libraries(tonvale_winmm_tests PRIVATE tonvale_test_home tonvale_test_support GTest::gtest_main)
# Wine's ALSA driver reads the environment of the process Wine runs in.
set_target_properties(tonvale_winmm_tests PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;ALSA_CONFIG_PATH=${winmm_alsa}/asound.conf;TONVALE_WINMM_INFILE=${winmm_alsa}/in.raw;PIPEWIRE_RUNTIME_DIR=${sound_server_dir}/run;PIPEWIRE_REMOTE=pipewire-0;${CMAKE_CROSSCOMPILING_EMULATOR}")
gtest_discover_tests(tonvale_winmm_tests
  PROPERTIES
    FIXTURES_REQUIRED tonvale_sound_server
    RUN_SERIAL ON
    LABELS server
    TIMEOUT 180
  DISCOVERY_TIMEOUT 120)

# Device names: Wine's ALSA driver lists a PCM of this configuration whose name the caps record
# cuts short, once the test program has put it in Wine's registry lists for its run. One at a
# time: the lists are the prefix's.
set(winmm_names ${CMAKE_CURRENT_BINARY_DIR}/winmm_names)
file(MAKE_DIRECTORY ${winmm_names})
file(WRITE ${winmm_names}/in.raw "Capture devices are listed where their input file is.")
file(WRITE ${winmm_names}/asound.conf "pcm.null { type null }
pcm.!default { type file slave.pcm \"null\" format \"raw\" file \"${winmm_names}/out.raw\" infile \"${winmm_names}/in.raw\" }
pcm.tonvale_a_device_named_past_the_caps_record { type file slave.pcm \"null\" format \"raw\"
  file \"${winmm_names}/long.raw\" infile \"${winmm_names}/in.raw\" }
")
add_executable(tonvale_winmm_names_tests winmm/winmm_names_test.cpp)
target_link_libraries(tonvale_winmm_names_tests PRIVATE tonvale_test_home tonvale_test_support GTest::gtest_main ole32)
set_target_properties(tonvale_winmm_names_tests PROPERTIES
  CROSSCOMPILING_EMULATOR "/usr/bin/env;ALSA_CONFIG_PATH=${winmm_names}/asound.conf;${CMAKE_CROSSCOMPILING_EMULATOR}")
gtest_discover_tests(tonvale_winmm_names_tests PROPERTIES RUN_SERIAL ON TIMEOUT 120 DISCOVERY_TIMEOUT 120)

# A library user's program builds against the installed headers and DLL, <windows.h> first.
add_test(NAME install_consumer_windows
  COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/install_consumer
    -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/install/windows_consumer.cpp
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install/windows_consumer.cmake)

# A device gone under a player and a recorder of the winmm driver.
add_executable(tonvale_device_gone_probe winmm/device_gone_probe.cpp)
target_link_libraries(tonvale_device_gone_probe PRIVATE tonvale_audio)
foreach(direction out in)
  add_test(NAME winmm_device_gone_${direction}
    COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:tonvale_device_gone_probe> "-DEMULATOR=${emulator}"
      -DDIRECTION=${direction} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/device_gone_${direction} -DSERVER=${sound_server}
      -DPLUGIN=${pipewire_alsa_plugin}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/winmm/device_gone.cmake)
  set_tests_properties(winmm_device_gone_${direction} PROPERTIES RUN_SERIAL ON LABELS server TIMEOUT 120)
endforeach()
