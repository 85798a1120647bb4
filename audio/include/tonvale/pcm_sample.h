// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// PCM samples as the waveform devices carry them: 8-bit unsigned (silence at 128) and 16-, 24-
/// (packed, three bytes) and 32-bit signed, little-endian, interleaved by frame; and 32-bit IEEE
/// float samples (full scale -1 .. 1), little-endian, where the functions take Float.
///
///   int32_t s = pcm::LoadSample(p, 2);               // -32768 .. 32767
///   pcm::StoreSample(p, 2, pcm::ScaleSample(s, g));  // g/65535 of it, rounded to nearest
///   pcm::ApplyGain(data, frames, channels, bits, volume);
///
/// A value is signed and centred on 0 in every width: an 8-bit sample loads as byte - 128. Gain is
/// 0 .. 65535 for 0 .. 1: s * g / 65535 rounded to nearest, so 65535 leaves every sample as it
/// was and 0 gives silence. A waveform volume holds the left gain in its low 16 bits and the right
/// one in its high 16 bits; channels 0, 2, ... take the left, 1, 3, ... the right, and a mono
/// stream the left. Widths other than 1 to 4 bytes leave the data untouched (and load as 0).
/// Every function is pure and thread-safe, allocates nothing and makes no system call.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tonvale::pcm {

/// Unity gain in both channels of a waveform volume.
inline constexpr uint32_t kUnityVolume = 0xFFFFFFFFu;
inline constexpr uint32_t kUnityGain = 0xFFFFu;  ///< unity gain of one channel

/// The magnitude of the most negative sample of a width: 128, 32768, 8388608, 2147483648.
constexpr int64_t FullScale(uint32_t Bytes) { return Bytes >= 1 && Bytes <= 4 ? int64_t{1} << (8 * Bytes - 1) : 0; }

/// The sample of Bytes bytes (1 to 4, little-endian; 8 bits unsigned) at P, as a signed value.
constexpr int32_t LoadSample(const uint8_t* P, uint32_t Bytes) {
  switch (Bytes) {
    case 1: return int32_t{P[0]} - 128;
    case 2: return static_cast<int16_t>(static_cast<uint16_t>(P[0] | P[1] << 8));
    case 3: {
      const uint32_t u = uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16;
      return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
    }
    case 4:
      return static_cast<int32_t>(uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24);
    default: return 0;
  }
}

/// Stores Value, which must lie in the width's range, as Bytes little-endian bytes.
constexpr void StoreSample(uint8_t* P, uint32_t Bytes, int32_t Value) {
  const uint32_t u = static_cast<uint32_t>(Value);
  switch (Bytes) {
    case 1: P[0] = static_cast<uint8_t>(Value + 128); return;
    case 4: P[3] = static_cast<uint8_t>(u >> 24); [[fallthrough]];
    case 3: P[2] = static_cast<uint8_t>(u >> 16); [[fallthrough]];
    case 2:
      P[1] = static_cast<uint8_t>(u >> 8);
      P[0] = static_cast<uint8_t>(u);
      return;
    default: return;
  }
}

/// Sample * Gain / 65535, rounded to nearest (a tie cannot occur: 65535 is odd).
constexpr int32_t ScaleSample(int32_t Sample, uint32_t Gain) {
  if (Gain >= kUnityGain) return Sample;
  const int64_t p = int64_t{Sample} * Gain;
  return static_cast<int32_t>((p >= 0 ? p + 32767 : p - 32767) / 65535);
}

/// Scales the one sample at P in place.
constexpr void GainSample(uint8_t* P, uint32_t Bytes, uint32_t Gain) {
  if (Gain >= kUnityGain) return;
  StoreSample(P, Bytes, ScaleSample(LoadSample(P, Bytes), Gain));
}

/// The gain of a channel under a waveform volume.
constexpr uint32_t ChannelGain(uint32_t Volume, uint32_t Channel) {
  return Channel % 2 == 0 ? (Volume & 0xFFFFu) : (Volume >> 16);
}

/// True when Volume leaves every sample of a stream of Channels unchanged.
constexpr bool IsUnityGain(uint32_t Volume, uint16_t Channels) {
  return (Volume & 0xFFFFu) == kUnityGain && ((Volume >> 16) == kUnityGain || Channels == 1);
}

/// The float sample at P.
inline float LoadFloat(const uint8_t* P) {
  const uint32_t u = uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

/// Stores Value as a little-endian float at P.
inline void StoreFloat(uint8_t* P, float Value) {
  uint32_t u;
  std::memcpy(&u, &Value, 4);
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(u >> (8 * i));
}

/// Sample * Gain / 65535 for a float sample.
inline float ScaleFloat(float Sample, uint32_t Gain) {
  return Gain >= kUnityGain ? Sample : Sample * (static_cast<float>(Gain) / 65535.0f);
}

/// Scales the one sample at P in place; Float: a float sample (Bytes 4).
inline void GainSample(uint8_t* P, uint32_t Bytes, uint32_t Gain, bool Float) {
  if (!Float) return GainSample(P, Bytes, Gain);
  if (Gain < kUnityGain && Bytes == 4) StoreFloat(P, ScaleFloat(LoadFloat(P), Gain));
}

/// Copies Frames whole frames from From to To (the same place, or apart) scaled by Volume; Float:
/// the samples are 32-bit float (BitsPerSample 32).
inline void CopyWithGain(uint8_t* To, const uint8_t* From, size_t Frames, uint16_t Channels, uint16_t BitsPerSample,
                         uint32_t Volume, bool Float = false) {
  const uint32_t bytes = BitsPerSample / 8;
  if (Channels == 0 || BitsPerSample % 8 != 0 || bytes < 1 || bytes > 4 || (Float && bytes != 4)) return;
  if (IsUnityGain(Volume, Channels)) {
    if (To != From) std::memmove(To, From, Frames * Channels * bytes);
    return;
  }
  const uint32_t gains[2] = {ChannelGain(Volume, 0), ChannelGain(Volume, 1)};
  for (size_t f = 0; f < Frames; ++f)
    for (uint16_t c = 0; c < Channels; ++c, To += bytes, From += bytes) {
      if (Float)
        StoreFloat(To, ScaleFloat(LoadFloat(From), gains[c % 2]));
      else
        StoreSample(To, bytes, ScaleSample(LoadSample(From, bytes), gains[c % 2]));
    }
}

/// Scales Frames whole frames in place by Volume (Float as CopyWithGain).
inline void ApplyGain(uint8_t* Data, size_t Frames, uint16_t Channels, uint16_t BitsPerSample, uint32_t Volume,
                      bool Float = false) {
  if (IsUnityGain(Volume, Channels)) return;
  CopyWithGain(Data, Data, Frames, Channels, BitsPerSample, Volume, Float);
}

/// The magnitude of the sample at P as a fraction of full scale: integer samples (Bytes 1 to 4)
/// over FullScale, float ones as they are (above 1 where they clip); 0 for other widths.
inline double SampleMagnitude(const uint8_t* P, uint32_t Bytes, bool Float) {
  if (Float) {
    const float v = Bytes == 4 ? LoadFloat(P) : 0.0f;
    return v == v ? (v < 0 ? -double{v} : double{v}) : 0.0;  // NaN: nothing heard
  }
  const int64_t full = FullScale(Bytes);
  const int64_t v = LoadSample(P, Bytes);
  return full == 0 ? 0.0 : static_cast<double>(v < 0 ? -v : v) / static_cast<double>(full);
}

}  // namespace tonvale::pcm
