// SPDX-License-Identifier: MIT
#include "pipewire/pw_format.h"

#include <spa/param/audio/format-utils.h>

namespace tonvale::pw {

namespace {

spa_audio_format SampleFormat(const WAVEFORMATEX& Format) {
  if (Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
    return Format.wBitsPerSample == 32 ? SPA_AUDIO_FORMAT_F32_LE : SPA_AUDIO_FORMAT_UNKNOWN;
  switch (Format.wBitsPerSample) {
    case 8: return SPA_AUDIO_FORMAT_U8;
    case 16: return SPA_AUDIO_FORMAT_S16_LE;
    case 24: return SPA_AUDIO_FORMAT_S24_LE;
    case 32: return SPA_AUDIO_FORMAT_S32_LE;
    default: return SPA_AUDIO_FORMAT_UNKNOWN;
  }
}

// Standard layouts by channel count, in WAVE order.
void Positions(uint16_t Channels, uint32_t* Position) {
  // Indexed by channel count, then by channel; row 0 only keeps the count usable as the index.
  static const uint32_t kLayouts[9][8] = {
      {},
      {SPA_AUDIO_CHANNEL_MONO},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
       SPA_AUDIO_CHANNEL_RR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RC,
       SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR},
      {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
       SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR},
  };
  // Six channels put LFE at index 3. Above eight, every channel is auxiliary, the first eight
  // included: ten give AUX0 to AUX9.
  for (uint16_t c = 0; c < Channels; ++c)
    Position[c] = Channels <= 8 ? kLayouts[Channels][c] : SPA_AUDIO_CHANNEL_AUX0 + c;
}

}  // namespace

bool FormatSupported(const WAVEFORMATEX& Format) {
  return SampleFormat(Format) != SPA_AUDIO_FORMAT_UNKNOWN && Format.nChannels >= 1 &&
         Format.nChannels <= SPA_AUDIO_MAX_CHANNELS && Format.nSamplesPerSec >= kMinRate &&
         Format.nSamplesPerSec <= kMaxRate;
}

spa_audio_info_raw RawInfo(const WAVEFORMATEX& Format) {
  spa_audio_info_raw info{};
  info.format = SampleFormat(Format);
  info.rate = Format.nSamplesPerSec;
  info.channels = Format.nChannels;
  Positions(Format.nChannels, info.position);
  return info;
}

// The returned pod lies in the builder's memory, so that buffer must outlive its use; the local
// info need not.
const spa_pod* FormatParam(spa_pod_builder& Builder, const WAVEFORMATEX& Format) {
  spa_audio_info_raw info = RawInfo(Format);
  return spa_format_audio_raw_build(&Builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace tonvale::pw
