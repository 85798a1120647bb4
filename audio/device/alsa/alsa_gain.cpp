/*
 * Applies a stereo volume to interleaved PCM in place, one sample at a time. Each sample is
 * assembled from its little-endian bytes, scaled in 64 bits and written back byte by byte, so the
 * data needs no alignment. Unity gain returns before the data is touched.
 */
#include "alsa/alsa_gain.h"

namespace tonvale::alsa {

namespace {

inline int64_t Scale(int64_t Sample, uint32_t Gain) {
  int64_t p = Sample * static_cast<int64_t>(Gain);
  // Half the divisor is added away from zero because division truncates toward it: 3 at gain 32768
  // gives (98304 + 32767) / 65535 = 2, and -3 gives -2.
  return (p >= 0 ? p + 32767 : p - 32767) / 65535;
}

}  // namespace

void ApplyGain(uint8_t* Data, size_t Frames, uint16_t Channels, uint16_t BitsPerSample, uint32_t Volume) {
  const uint32_t left = Volume & 0xFFFFu;
  const uint32_t right = Volume >> 16;
  if (Channels == 0) return;
  if (IsUnityGain(Volume, Channels)) return;
  const size_t bytes = BitsPerSample / 8;
  uint8_t* p = Data;
  for (size_t f = 0; f < Frames; ++f) {
    for (uint16_t c = 0; c < Channels; ++c, p += bytes) {
      const uint32_t g = (c % 2 == 0) ? left : right;
      // The loop header still advances p, so a channel at unity is stepped over, not lost.
      if (g == 0xFFFFu) continue;
      switch (BitsPerSample) {
        case 8:
          p[0] = static_cast<uint8_t>(Scale(static_cast<int64_t>(p[0]) - 128, g) + 128);
          break;
        case 16: {
          int16_t s = static_cast<int16_t>(p[0] | (p[1] << 8));
          uint16_t r = static_cast<uint16_t>(Scale(s, g));
          p[0] = static_cast<uint8_t>(r);
          p[1] = static_cast<uint8_t>(r >> 8);
          break;
        }
        case 24: {
          int32_t s = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                           (static_cast<uint32_t>(p[2]) << 16));
          // Extends the sign from bit 23: 0xFFFFFF becomes -1.
          if (s & 0x800000) s -= 0x1000000;
          uint32_t r = static_cast<uint32_t>(Scale(s, g));
          p[0] = static_cast<uint8_t>(r);
          p[1] = static_cast<uint8_t>(r >> 8);
          p[2] = static_cast<uint8_t>(r >> 16);
          break;
        }
        case 32: {
          uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
          uint32_t r = static_cast<uint32_t>(Scale(static_cast<int32_t>(u), g));
          p[0] = static_cast<uint8_t>(r);
          p[1] = static_cast<uint8_t>(r >> 8);
          p[2] = static_cast<uint8_t>(r >> 16);
          p[3] = static_cast<uint8_t>(r >> 24);
          break;
        }
        default:
          return;
      }
    }
  }
}

}  // namespace tonvale::alsa
