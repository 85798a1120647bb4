#pragma once
// Software volume for output: per-channel gain on interleaved PCM frames.
#include <cstddef>
#include <cstdint>

namespace tonvale::alsa {

// A waveform volume: left in the low 16 bits, right in the high 16 bits; 65535 is unity.
constexpr uint32_t kUnityVolume = 0xFFFFFFFFu;

// True when Volume leaves every sample of a stream of Channels unchanged.
constexpr bool IsUnityGain(uint32_t Volume, uint16_t Channels) {
  return (Volume & 0xFFFFu) == 0xFFFFu && ((Volume >> 16) == 0xFFFFu || Channels == 1);
}

// Scales Frames whole frames in place by Volume. Even channels (0, 2, ...) take the left gain,
// odd ones the right; a mono stream takes the left. Samples are U8 (offset 128), S16_LE,
// packed S24_3LE or S32_LE, scaled as s * g / 65535 rounded to nearest, so 65535 leaves every
// sample unchanged and 0 gives silence.
void ApplyGain(uint8_t* Data, size_t Frames, uint16_t Channels, uint16_t BitsPerSample, uint32_t Volume);

}  // namespace tonvale::alsa
