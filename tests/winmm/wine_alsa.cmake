# SPDX-License-Identifier: MIT
# Included by the scripts that go through Wine's ALSA driver: a configuration in WORK whose
# default PCM is a file plugin over the sound server in SERVER_DIR (PLUGIN: PipeWire's ALSA
# plugin), writing what is played to WORK/out.raw and recording from WORK/in.raw, and the
# environment Wine's process needs to find it and the server.
function(use_wine_alsa work plugin server_dir)
  file(WRITE ${work}/asound.conf "pcm.null { type null }
pcm_type.pipewire { lib \"${plugin}\" }
pcm.server { type pipewire playback_node \"tonvale-sink\" capture_node \"tonvale-source\" }
pcm.!default { type file slave.pcm \"server\" format \"raw\" file \"${work}/out.raw\" infile \"${work}/in.raw\" }
")
  set(ENV{ALSA_CONFIG_PATH} ${work}/asound.conf)
  set(ENV{PIPEWIRE_RUNTIME_DIR} ${server_dir}/run)
  set(ENV{PIPEWIRE_REMOTE} pipewire-0)
endfunction()
