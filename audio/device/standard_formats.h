// SPDX-License-Identifier: MIT
#pragma once
// The 20 standard formats of a capability record (WAVE_FORMAT_ bits) and the mask of all.
#include <array>
#include <cstdint>

#include "tonvale/waveform.h"

namespace tonvale {

struct TStandardFormat {
  uint32_t Mask;
  uint32_t Rate;
  uint16_t Bits;
  uint16_t Channels;
};

// In mask-bit order: bit i of dwFormats is entry i.
inline constexpr std::array<TStandardFormat, 20> kStandardFormats = {{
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

// Every standard format.
inline constexpr uint32_t kAllStandardFormats = (uint32_t{1} << kStandardFormats.size()) - 1;

// The mask bit of Format among the standard formats; 0 for a format that is none of them.
inline constexpr uint32_t StandardFormatMask(uint32_t Rate, uint16_t Bits, uint16_t Channels) {
  for (const TStandardFormat& f : kStandardFormats)
    if (f.Rate == Rate && f.Bits == Bits && f.Channels == Channels) return f.Mask;
  return 0;
}

}  // namespace tonvale
