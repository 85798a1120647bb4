// SPDX-License-Identifier: MIT
// Formats, rates and native ranges in words a person reads.
#include <array>
#include <string>

#include "tonvale/audio.h"

namespace tonvale {
namespace {

constexpr uint32_t kStandardRates[] = {11025, 22050, 44100, 48000, 96000};

std::string ChannelWords(uint32_t Channels) {
  if (Channels == 1) return "mono";
  if (Channels == 2) return "stereo";
  return std::to_string(Channels) + " channels";
}

std::string SampleWords(uint32_t Samples) {
  static constexpr std::array<std::pair<uint32_t, const char*>, 5> kinds{{{WAVE_SAMPLE_U8, "8-bit"},
                                                                          {WAVE_SAMPLE_S16, "16-bit"},
                                                                          {WAVE_SAMPLE_S24, "24-bit"},
                                                                          {WAVE_SAMPLE_S32, "32-bit"},
                                                                          {WAVE_SAMPLE_FLOAT32, "float"}}};
  std::string text;
  for (const auto& [bit, name] : kinds)
    if ((Samples & bit) != 0) text += (text.empty() ? "" : ", ") + std::string(name);
  return text.empty() ? "no sample format named" : text;
}

}  // namespace

std::string RateWords(uint32_t SamplesPerSecond) {
  if (SamplesPerSecond < 1000 || SamplesPerSecond % 1000 == 0)
    return SamplesPerSecond < 1000 ? std::to_string(SamplesPerSecond) + " Hz"
                                   : std::to_string(SamplesPerSecond / 1000) + " kHz";
  std::string fraction = std::to_string(1000 + SamplesPerSecond % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(SamplesPerSecond / 1000) + "." + fraction + " kHz";
}

std::string FormatWords(TFormat Format) {
  const int f = static_cast<int>(Format);
  if (f >= TFormats::Size) return {};
  return RateWords(kStandardRates[f / 4]) + (f % 4 >= 2 ? " 16-bit " : " 8-bit ") + ChannelWords(f % 2 + 1);
}

std::string NativeRangesWords(const TWaveNativeRanges& Ranges) {
  if (Ranges.MaxRate == 0) return {};
  const std::string rates = Ranges.MinRate == Ranges.MaxRate
                                ? RateWords(Ranges.MaxRate)
                                : RateWords(Ranges.MinRate) + " to " + RateWords(Ranges.MaxRate);
  const std::string channels = Ranges.MinChannels == Ranges.MaxChannels
                                   ? ChannelWords(Ranges.MaxChannels)
                                   : std::to_string(Ranges.MinChannels) + " to " + std::to_string(Ranges.MaxChannels) +
                                         " channels";
  return rates + "; " + SampleWords(Ranges.Samples) + "; " + channels;
}

}  // namespace tonvale
