// SPDX-License-Identifier: MIT
#pragma once
// The component's PCM formats in ALSA's terms.
#include <alsa/asoundlib.h>

#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale::alsa {

// U8, S16_LE, S24_3LE (packed, as in WAV data) or S32_LE; SND_PCM_FORMAT_UNKNOWN otherwise.
snd_pcm_format_t PcmFormatForBits(uint16_t BitsPerSample);

}  // namespace tonvale::alsa
