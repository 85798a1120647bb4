// SPDX-License-Identifier: MIT
#pragma once
// The peak of each channel of a stretch of PCM or float frames, as a fraction of full scale, with the
// volume the player applies (waveform volume: left gain in the low 16 bits, right in the high).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvale {

struct TChannelPeak {
  float Peak = 0;        // 0 .. 1 of full scale
  bool Clipped = false;  // a sample heard at either end of the range
};

// Float: the samples are 32-bit float, full scale at 1.
std::vector<TChannelPeak> PeakLevels(const uint8_t* Data, size_t Frames, uint16_t BitsPerSample, uint16_t Channels,
                                     uint32_t Volume = 0xFFFFFFFFu, bool Float = false);

// 20 log10(Peak); -infinity for silence.
float PeakDecibels(float Peak);

}  // namespace tonvale
