// SPDX-License-Identifier: MIT
#pragma once
// The driver over libpipewire: the server's own sinks and sources, followed live.
//
// The device list, read from the server's registry (no stream is opened to list):
// - output: every Audio/Sink node; input: every Audio/Source node, then the monitor of every
//   sink ("Monitor of <sink>"), each group by the nodes' serial numbers, so the numbers stay as
//   they are while the server's nodes do;
// - the mapper (device -1), WAVE_MAPPER_NAME, is a stream with no target: the session manager
//   routes it to the default sink or source and moves it when the user changes the default;
// - a device's full name is its node's description, else its nick, else its name
//   (waveOutGetDeviceName / waveInGetDeviceName); the record's name is that name when it fits
//   and tells the device from the others, else a shortened form (pw_names.h);
// - records: the node's channel count (2 when it does not say), every standard format (the
//   server converts), and for output per-channel volume.
// The lists are built once per change of the node set (pw_device_list.h). A node that appears is
// in the next count; one that goes away ends the handles open on it
// (pw_stream.h), and so does a server that stops for every handle.
//
// With no server (nothing answers at $PIPEWIRE_REMOTE, a path or a name in
// $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR, by default pipewire-0) the lists are empty and the
// mapper answers MMSYSERR_NODRIVER, with a native error naming the socket. The connection is
// made again at the next call once the server runs. libpipewire is loaded only once a server
// answers (pw_library.h); where it cannot be, the lists are empty in the same way and the native
// error says why, and the driver is not the default (ALSA is).
//
// Threads: one PipeWire loop thread per driver (a stream's process callback runs on the
// server's data thread of that connection); no thread of our own per device.
#include <cstdint>
#include <memory>

#include "tonvale/wave_driver.h"

namespace tonvale {

std::shared_ptr<TWaveDriver> CreatePipeWireDriver();

namespace pw {
// How many times this process built a device list (for the tests that a lookup does not).
uint64_t DeviceListBuilds();
}  // namespace pw

}  // namespace tonvale
