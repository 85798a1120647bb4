// SPDX-License-Identifier: MIT
#include "alsa/alsa_format.h"

namespace tonvale::alsa {

// Maps sample widths to ALSA formats, lists the standard formats and turns stream positions into
// MMTIME records. A position in frames is converted by FillWaveTime; one in bytes goes through
// FillWaveTimeBytes, which divides down to frames only for samples and milliseconds, so a byte
// answer stays exact. No state is kept between calls.
snd_pcm_format_t PcmFormatForBits(uint16_t BitsPerSample) {
  switch (BitsPerSample) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

snd_pcm_format_t PcmFormatFor(const WAVEFORMATEX& Format) {
  if (Format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) return PcmFormatForBits(Format.wBitsPerSample);
  return Format.wBitsPerSample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
}

}  // namespace tonvale::alsa
