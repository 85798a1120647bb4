// SPDX-License-Identifier: MIT
#pragma once
// The driver over libasound: real devices, the sound servers and the user's own PCMs.
//
// The device list (the same rules for output and input, each PCM in the direction its hint
// allows). Listing reads ALSA's name hints and opens no PCM and starts no server:
// - the mapper (device -1) is ALSA's "default" PCM, named WAVE_MAPPER_NAME; it is there whether
//   or not what it points at can be opened;
// - first the sound servers, "pipewire", "pulse" and "jack", named by their hint's description,
//   each only while it answers: PipeWire at $PIPEWIRE_REMOTE (a path, or a name under
//   $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR; by default pipewire-0 there), PulseAudio at
//   $PULSE_SERVER (a remote server there counts as answering, it is not tried) or
//   $XDG_RUNTIME_DIR/pulse/native, JACK by a running jackd's socket in /dev/shm. Their plugins
//   define their PCMs wherever the plugins are installed, running or not, so a hint alone
//   would offer ghosts;
// - then each card/device pair once, as its plughw PCM (conversions to every format of the
//   components), named by the first line of its description; a card hinted only as
//   sysdefault:CARD=x is listed as that;
// - then the PCMs of the user's own configuration (~/.asoundrc, $XDG_CONFIG_HOME/alsa/asoundrc),
//   in hint order;
// - never: "default" and "sysdefault" (the mapper), the per-card layout PCMs (front, surround*,
//   hdmi, iec958, ...) and dmix/dsnoop, which are other ways to the same card, and the plugin
//   aliases a package defines (null, rate converters, upmix, oss, ...), which are no device.
// The list is read again only when a card, a sound server or the configuration changed; the
// records (capabilities) are kept until then, also those whose probe failed, so listing again
// opens nothing. The lists are kept between processes too (alsa_list_cache.h): a program that
// opens one device by number or by name finds them in a file instead of reading the hints.
//
// Records: plughw PCMs and the PipeWire and PulseAudio servers convert, so they take every
// standard format in mono and stereo: answered without opening. A PCM behind a server that does
// not answer (the mapper or a user's PCM of a server's type included) takes nothing, and its
// plugin is not loaded. Others (the user's PCMs, a running JACK, the mapper) are opened once,
// non-blocking, to probe them. Channels are reported up to 8.
//
// Opens give codes a user can act on (OpenFailureResult in alsa_pcm.h): no such device, a device
// gone or a server not running is MMSYSERR_NODRIVER, a busy device MMSYSERR_ALLOCATED, a refused
// format WAVERR_BADFORMAT, resources that cannot be had MMSYSERR_NOMEM, and MMSYSERR_ERROR only
// for what fits none of them. A device behind a server that does not answer fails at once with
// MMSYSERR_NODRIVER. The native error of the calling thread's last failed open (the device or
// server, the system's reason, the call, ALSA's own message) is what waveOutGetNativeError and
// waveInGetNativeError give for a null handle; "PipeWire: Host is down (nothing answers at
// /run/user/1000/pipewire-0)", say. libasound's own messages go there, never to standard error,
// and a JACK client is told not to start a server (JACK_NO_START_SERVER).
//
// An open stream has one I/O thread, a wake-up descriptor and buffers bounded in bytes whatever
// the format (alsa_stream.h): two seconds of input slack up to 32 MiB, transfers up to 1 MiB.
#include <memory>

#include "tonvale/wave_driver.h"

namespace tonvale {

std::shared_ptr<TWaveDriver> CreateAlsaDriver();

}  // namespace tonvale
