// SPDX-License-Identifier: MIT
#pragma once
// The component's PCM formats in ALSA's terms.
#include <alsa/asoundlib.h>

#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale::alsa {

// U8, S16_LE, S24_3LE (packed, as in WAV data) or S32_LE; SND_PCM_FORMAT_UNKNOWN otherwise.
snd_pcm_format_t PcmFormatForBits(uint16_t BitsPerSample);
// The format of Format's samples: PcmFormatForBits, or FLOAT_LE for 32-bit float.
snd_pcm_format_t PcmFormatFor(const WAVEFORMATEX& Format);

}  // namespace tonvale::alsa
