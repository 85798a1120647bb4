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

// Each rate takes four entries, 8-bit before 16-bit and mono before stereo: entry 10 is 44100 Hz,
// 16-bit, mono.
const std::array<TStandardFormat, 20> kStandardFormats = {{
    {WAVE_FORMAT_1M08, 11025, 8, 1},  {WAVE_FORMAT_1S08, 11025, 8, 2},
    {WAVE_FORMAT_1M16, 11025, 16, 1}, {WAVE_FORMAT_1S16, 11025, 16, 2},
    {WAVE_FORMAT_2M08, 22050, 8, 1},  {WAVE_FORMAT_2S08, 22050, 8, 2},
    {WAVE_FORMAT_2M16, 22050, 16, 1}, {WAVE_FORMAT_2S16, 22050, 16, 2},
    {WAVE_FORMAT_4M08, 44100, 8, 1},  {WAVE_FORMAT_4S08, 44100, 8, 2},
    {WAVE_FORMAT_4M16, 44100, 16, 1}, {WAVE_FORMAT_4S16, 44100, 16, 2},
    {WAVE_FORMAT_48M08, 48000, 8, 1}, {WAVE_FORMAT_48S08, 48000, 8, 2},
    {WAVE_FORMAT_48M16, 48000, 16, 1}, {WAVE_FORMAT_48S16, 48000, 16, 2},
    {WAVE_FORMAT_96M08, 96000, 8, 1}, {WAVE_FORMAT_96S08, 96000, 8, 2},
    {WAVE_FORMAT_96M16, 96000, 16, 1}, {WAVE_FORMAT_96S16, 96000, 16, 2},
}};

void FillWaveTime(MMTIME& Time, uint64_t Frames, const WAVEFORMATEX& Format) {
  switch (Time.wType) {
    case TIME_SAMPLES:
      Time.u.sample = static_cast<uint32_t>(Frames);
      break;
    case TIME_MS:
      // Multiplied before dividing, in 64 bits: 441 frames at 44100 Hz give 10 ms, where dividing
      // first would give 0.
      Time.u.ms = static_cast<uint32_t>(Frames * 1000 / Format.nSamplesPerSec);
      break;
    default:
      Time.wType = TIME_BYTES;
      Time.u.cb = static_cast<uint32_t>(Frames * Format.nBlockAlign);
      break;
  }
}

void FillWaveTimeBytes(MMTIME& Time, uint64_t Bytes, const WAVEFORMATEX& Format) {
  if (Time.wType == TIME_SAMPLES || Time.wType == TIME_MS) {
    // A partial frame at the end is dropped: 10 bytes with a block of 4 count as 2 frames.
    FillWaveTime(Time, Bytes / Format.nBlockAlign, Format);
    return;
  }
  Time.wType = TIME_BYTES;
  Time.u.cb = static_cast<uint32_t>(Bytes);
}

}  // namespace tonvale::alsa
