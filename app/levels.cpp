// SPDX-License-Identifier: MIT
#include "levels.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "tonvale/pcm_sample.h"

namespace tonvale {

namespace {

std::vector<TChannelPeak> FloatPeaks(const uint8_t* Data, size_t Frames, uint16_t Channels, uint32_t Volume) {
  std::vector<TChannelPeak> out(Channels);
  for (size_t f = 0; f < Frames; ++f) {
    for (uint16_t c = 0; c < Channels; ++c) {
      const double s = pcm::SampleMagnitude(Data + (f * Channels + c) * 4, 4, true);
      const float heard = std::abs(pcm::ScaleFloat(static_cast<float>(s), pcm::ChannelGain(Volume, c)));
      out[c].Peak = std::max(out[c].Peak, std::min(1.0f, heard));
      if (heard >= 1.0f) out[c].Clipped = true;
    }
  }
  return out;
}

}  // namespace

std::vector<TChannelPeak> PeakLevels(const uint8_t* Data, size_t Frames, uint16_t BitsPerSample, uint16_t Channels,
                                     uint32_t Volume, bool Float) {
  if (Float) return BitsPerSample == 32 ? FloatPeaks(Data, Frames, Channels, Volume) : std::vector<TChannelPeak>(Channels);
  std::vector<TChannelPeak> out(Channels);
  const uint32_t bytes = BitsPerSample / 8;
  const int64_t full = pcm::FullScale(bytes);
  if (full == 0 || BitsPerSample % 8 != 0) return out;
  std::vector<int64_t> peak(Channels, 0);
  for (size_t f = 0; f < Frames; ++f) {
    for (uint16_t c = 0; c < Channels; ++c) {
      const int32_t s = pcm::LoadSample(Data + (f * Channels + c) * bytes, bytes);
      const int64_t heard = std::llabs(pcm::ScaleSample(s, pcm::ChannelGain(Volume, c)));
      if (heard > peak[c]) peak[c] = heard;
      if (heard >= full - 1) out[c].Clipped = true;
    }
  }
  for (uint16_t c = 0; c < Channels; ++c) out[c].Peak = std::min(1.0f, static_cast<float>(peak[c]) / (full - 1));
  return out;
}

float PeakDecibels(float Peak) {
  return Peak > 0 ? 20.0f * std::log10(Peak) : -std::numeric_limits<float>::infinity();
}

}  // namespace tonvale
