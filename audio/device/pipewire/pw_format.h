// SPDX-License-Identifier: MIT
#pragma once
// The formats the PipeWire driver takes and their SPA description: 8-bit unsigned, 16-, 24-
// (packed) and 32-bit signed little-endian samples, 1 to 64 channels in the order of a WAVE
// file (front left, front right, centre, LFE, rear left, rear right, side left, side right;
// auxiliary channels beyond a standard layout), 1000 to 384000 frames a second. The server
// converts what its graph does not run.
#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>

#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale::pw {

inline constexpr uint32_t kMinRate = 1000;
inline constexpr uint32_t kMaxRate = 384000;

// Whether the driver takes Format (already a valid PCM format for the front).
bool FormatSupported(const WAVEFORMATEX& Format);
// The raw audio info of Format.
spa_audio_info_raw RawInfo(const WAVEFORMATEX& Format);
// The EnumFormat parameter for Format, built into Builder.
const spa_pod* FormatParam(spa_pod_builder& Builder, const WAVEFORMATEX& Format);

}  // namespace tonvale::pw
