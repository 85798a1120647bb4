// SPDX-License-Identifier: MIT
#include "alsa/alsa_probe.h"

#include <alsa/asoundlib.h>

#include <algorithm>

#include "alsa/alsa_format.h"
#include "alsa/alsa_pcm.h"
#include "standard_formats.h"

namespace tonvale::alsa {

uint16_t ClampChannels(unsigned Max) {
  // The minimum is taken before the narrowing cast: 65536 reported channels would otherwise turn
  // into 0 instead of 8.
  return static_cast<uint16_t>(std::min<unsigned>(Max, kMaxReportedChannels));
}

namespace {

// The rates, sample formats and channel counts of Any's configuration space.
TWaveNativeRanges Ranges(snd_pcm_t* Pcm, snd_pcm_hw_params_t* Any) {
  static constexpr std::pair<snd_pcm_format_t, uint32_t> kSamples[] = {
      {SND_PCM_FORMAT_U8, WAVE_SAMPLE_U8},        {SND_PCM_FORMAT_S16_LE, WAVE_SAMPLE_S16},
      {SND_PCM_FORMAT_S24_3LE, WAVE_SAMPLE_S24},  {SND_PCM_FORMAT_S32_LE, WAVE_SAMPLE_S32},
      {SND_PCM_FORMAT_FLOAT_LE, WAVE_SAMPLE_FLOAT32}};
  TWaveNativeRanges r;
  unsigned low = 0, high = 0, channelsLow = 0, channelsHigh = 0;
  int dir = 0;
  if (snd_pcm_hw_params_get_rate_min(Any, &low, &dir) < 0 || snd_pcm_hw_params_get_rate_max(Any, &high, &dir) < 0 ||
      snd_pcm_hw_params_get_channels_min(Any, &channelsLow) < 0 ||
      snd_pcm_hw_params_get_channels_max(Any, &channelsHigh) < 0)
    return {};
  r.MinRate = low;
  r.MaxRate = high;
  r.MinChannels = static_cast<uint16_t>(std::min(channelsLow, 0xFFFFu));
  r.MaxChannels = static_cast<uint16_t>(std::min(channelsHigh, 0xFFFFu));
  for (const auto& [format, bit] : kSamples)
    if (snd_pcm_hw_params_test_format(Pcm, Any, format) == 0) r.Samples |= bit;
  return r;
}

}  // namespace

TAlsaProbeResult ProbeAlsaPcm(const std::string& Pcm, TWaveDirection Direction) {
  TAlsaProbeResult result;
  snd_pcm_t* pcm = nullptr;
  const snd_pcm_stream_t stream =
      Direction == TWaveDirection::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
  int err = snd_pcm_open(&pcm, Pcm.c_str(), stream, SND_PCM_NONBLOCK);
  if (err < 0) {
    result.Native = NativeErrorText(("snd_pcm_open(\"" + Pcm + "\")").c_str(), err);
    return result;
  }
  snd_pcm_hw_params_t* any = nullptr;
  snd_pcm_hw_params_t* trial = nullptr;
  snd_pcm_hw_params_alloca(&any);
  snd_pcm_hw_params_alloca(&trial);
  if ((err = snd_pcm_hw_params_any(pcm, any)) < 0 ||
      (err = snd_pcm_hw_params_set_access(pcm, any, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    result.Native = NativeErrorText("snd_pcm_hw_params_any", err);
    snd_pcm_close(pcm);
    return result;
  }
  result.Ok = true;
  unsigned maxChannels = 0;
  if (snd_pcm_hw_params_get_channels_max(any, &maxChannels) >= 0) result.Channels = ClampChannels(maxChannels);
  result.Ranges = Ranges(pcm, any);
  for (const TStandardFormat& f : kStandardFormats) {
    snd_pcm_hw_params_copy(trial, any);
    if (snd_pcm_hw_params_set_format(pcm, trial, PcmFormatForBits(f.Bits)) < 0) continue;
    if (snd_pcm_hw_params_set_channels(pcm, trial, f.Channels) < 0) continue;
    if (snd_pcm_hw_params_set_rate(pcm, trial, f.Rate, 0) < 0) continue;
    result.Formats |= f.Mask;
  }
  snd_pcm_close(pcm);
  return result;
}

bool CapsWithoutOpening(const TAlsaDeviceEntry& Entry, TAlsaProbeResult& Result) {
  const bool converts = Entry.Kind == TAlsaDeviceKind::Card
                            ? Entry.Pcm.rfind("plughw:", 0) == 0
                            : Entry.Kind == TAlsaDeviceKind::Server && (Entry.Pcm == "pipewire" || Entry.Pcm == "pulse");
  if (!converts) return false;
  Result = TAlsaProbeResult{true, kAllStandardFormats, 2, {}, {}};
  return true;
}

}  // namespace tonvale::alsa
