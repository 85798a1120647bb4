// SPDX-License-Identifier: MIT
#pragma once
// The component's PCM formats in ALSA's terms, the 20 standard formats, and position records.
#include <alsa/asoundlib.h>

#include <array>
#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale::alsa {

// U8, S16_LE, S24_3LE (packed, as in WAV data) or S32_LE; SND_PCM_FORMAT_UNKNOWN otherwise.
snd_pcm_format_t PcmFormatForBits(uint16_t BitsPerSample);

struct TStandardFormat {
  uint32_t Mask;
  uint32_t Rate;
  uint16_t Bits;
  uint16_t Channels;
};
// In mask-bit order: bit i of dwFormats is entry i.
extern const std::array<TStandardFormat, 20> kStandardFormats;

// Fills Time with a position of Frames frames. TIME_BYTES, TIME_SAMPLES and TIME_MS are
// answered as asked; any other wType is answered in bytes and wType says so. Values wrap at
// 32 bits like the record's fields.
void FillWaveTime(MMTIME& Time, uint64_t Frames, const WAVEFORMATEX& Format);
// The same for a position counted in bytes (which may end inside a frame).
void FillWaveTimeBytes(MMTIME& Time, uint64_t Bytes, const WAVEFORMATEX& Format);

}  // namespace tonvale::alsa
