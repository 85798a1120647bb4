// SPDX-License-Identifier: MIT
// The PCM sample codec shared by the drivers: load, store and gain in every width.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "tonvale/pcm_sample.h"

namespace tonvale::pcm {
namespace {

// Checks a codec that turns 1 to 4 little-endian bytes into a signed integer and back, and scales
// samples by a 16-bit gain. Bytes builds the stored form of the wider samples; the tables then
// compare loading, storing and gain with exact results. A volume carries two gains, the low 16
// bits for the left channel and the high 16 bits for the right, and gain 0xFFFF must change
// nothing.
template <typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> Samples, size_t Width = sizeof(T)) {
  std::vector<uint8_t> out;
  // The cast to 64 bits keeps the low bytes of a negative number, so a Width of 3 cuts an int32_t
  // down to 24 bits: -8388608 becomes 00 00 80.
  for (T s : Samples)
    for (size_t b = 0; b < Width; ++b) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * b)));
  return out;
}

TEST(PcmSample, LoadsAndStoresTheEdgesOfEveryWidth) {
  struct {
    uint32_t Bytes;
    std::vector<uint8_t> Stored;
    int32_t Value;
  } cases[] = {
      {1, {0x00}, -128},           {1, {0x80}, 0},
      {1, {0xFF}, 127},            {1, {0x7F}, -1},
      {2, {0x00, 0x80}, -32768},   {2, {0xFF, 0x7F}, 32767},
      {2, {0xFF, 0xFF}, -1},       {2, {0x01, 0x00}, 1},
      {3, {0x00, 0x00, 0x80}, -8388608}, {3, {0xFF, 0xFF, 0x7F}, 8388607},
      {3, {0xFF, 0xFF, 0xFF}, -1}, {3, {0x56, 0x34, 0x12}, 0x123456},
      {4, {0x00, 0x00, 0x00, 0x80}, INT32_MIN}, {4, {0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
      {4, {0xFF, 0xFF, 0xFF, 0xFF}, -1}, {4, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadSample(c.Stored.data(), c.Bytes), c.Value) << c.Bytes << " bytes";
    // One byte more than the sample needs: the 0xEE at the end shows whether a store wrote too
    // far.
    std::vector<uint8_t> stored(c.Bytes + 1, 0xEE);
    StoreSample(stored.data(), c.Bytes, c.Value);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + c.Bytes), c.Stored) << c.Value;
    EXPECT_EQ(stored.back(), 0xEE) << "nothing past the sample";
  }
  // Full scale is the size of the most negative value, one more than the largest positive one. For
  // 4 bytes that is 2147483648, which no int32_t holds, hence the 64-bit comparison.
  EXPECT_EQ(FullScale(1), 128);
  EXPECT_EQ(FullScale(3), 8388608);
  EXPECT_EQ(FullScale(4), int64_t{1} << 31);
}

TEST(PcmSample, GainRoundsToNearestAndIsExactAtUnityAndZero) {
  const uint32_t gains[] = {0, 1, 0x4000, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
  for (uint32_t bytes : {1u, 2u, 3u, 4u}) {
    const int64_t full = FullScale(bytes);
    const int64_t samples[] = {-full, -full + 1, -2, -1, 0, 1, 2, 127, full / 3, full - 2, full - 1};
    for (uint32_t g : gains)
      for (int64_t s : samples) {
        // The divisor is 65535, not 65536, so that gain 0xFFFF is exactly 1. As 65535 is odd, no
        // product lands halfway between two integers, and the rule for ties never matters. For 127
        // at 0x8000 the quotient is 63.501, so 64 is wanted.
        const auto want = static_cast<int32_t>(std::llround(static_cast<long double>(s) * g / 65535));
        EXPECT_EQ(ScaleSample(static_cast<int32_t>(s), g), want) << bytes << " bytes, " << s << " at " << g;
        std::vector<uint8_t> p(bytes);
        StoreSample(p.data(), bytes, static_cast<int32_t>(s));
        // The gain applied to stored bytes must agree with ScaleSample, also for 8-bit samples,
        // whose zero is stored as 128.
        GainSample(p.data(), bytes, g);
        EXPECT_EQ(LoadSample(p.data(), bytes), want) << bytes << " bytes, " << s << " at " << g;
      }
  }
}

struct TGainCase {
  const char* What;
  uint16_t Bits;
  uint16_t Channels;
  uint32_t Volume;
  std::vector<uint8_t> In;
  std::vector<uint8_t> Out;
};

// Channels alternate between the two gains, so the third and fifth of six use the left one again.
// At 0x8000 the 24-bit -8388608 becomes -4194368, not -4194304, because the divisor is 65535.
TEST(PcmSample, GainScalesEachChannelAroundItsZero) {
  const TGainCase cases[] = {
      {"u8 full scale untouched", 8, 1, kUnityVolume, {0, 1, 127, 128, 255}, {0, 1, 127, 128, 255}},
      {"u8 silence is 128", 8, 1, 0x0000, {0, 77, 255}, {128, 128, 128}},
      {"u8 half keeps the offset", 8, 1, 0x8000, {0, 128, 255}, {0 + 64, 128, 128 + 64}},
      {"u8 stereo right muted", 8, 2, 0x0000FFFF, {10, 10, 250, 250}, {10, 128, 250, 128}},
      {"s16 full scale untouched", 16, 2, kUnityVolume, Bytes<int16_t>({-32768, 32767, -1, 1}),
       Bytes<int16_t>({-32768, 32767, -1, 1})},
      {"s16 left half right full", 16, 2, 0xFFFF8000, Bytes<int16_t>({-32768, -32768, 20000, 20000}),
       Bytes<int16_t>({-16384, -32768, 10000, 20000})},
      {"s16 mute", 16, 1, 0, Bytes<int16_t>({-32768, 32767}), Bytes<int16_t>({0, 0})},
      {"s16 mono takes the left", 16, 1, 0x0000FFFF, Bytes<int16_t>({-32768, 32767}), Bytes<int16_t>({-32768, 32767})},
      {"s24 half", 24, 1, 0x8000, Bytes<int32_t>({-8388608, 8388607, 2}, 3), Bytes<int32_t>({-4194368, 4194368, 1}, 3)},
      {"s32 full scale untouched", 32, 1, 0xFFFF, Bytes<int32_t>({INT32_MIN, INT32_MAX}),
       Bytes<int32_t>({INT32_MIN, INT32_MAX})},
      {"s32 mute", 32, 2, 0, Bytes<int32_t>({INT32_MIN, INT32_MAX}), Bytes<int32_t>({0, 0})},
      {"s32 six channels alternate", 32, 6, 0xFFFF0000u, Bytes<int32_t>({9, 9, 9, 9, 9, 9}),
       Bytes<int32_t>({0, 9, 0, 9, 0, 9})},
      {"12 bits untouched", 12, 1, 0, {1, 2, 3}, {1, 2, 3}},
  };
  for (const TGainCase& c : cases) {
    // A 12-bit sample has no whole number of bytes, so that case passes one frame and expects
    // ApplyGain to leave the data alone even at volume 0.
    const size_t frames = c.Bits % 8 ? 1 : c.In.size() / (c.Channels * c.Bits / 8);
    std::vector<uint8_t> data = c.In;
    ApplyGain(data.data(), frames, c.Channels, c.Bits, c.Volume);
    EXPECT_EQ(data, c.Out) << c.What;
    std::vector<uint8_t> copy(c.In.size(), 0xEE);
    CopyWithGain(copy.data(), c.In.data(), frames, c.Channels, c.Bits, c.Volume);
    // What a copy of 12-bit data holds is left open here.
    if (c.Bits % 8 == 0) {
      EXPECT_EQ(copy, c.Out) << c.What << " (copied)";
    }
  }
}

TEST(PcmSample, UnityLeavesEverySixteenBitSampleUnchanged) {
  std::vector<uint8_t> all(65536 * 2);
  for (uint32_t i = 0; i < 65536; ++i) all[2 * i] = static_cast<uint8_t>(i), all[2 * i + 1] = static_cast<uint8_t>(i >> 8);
  std::vector<uint8_t> copy = all;
  ApplyGain(copy.data(), 32768, 2, 16, kUnityVolume);
  EXPECT_EQ(copy, all);
  // The right gain is 0: were it used for mono, every second sample would turn to silence.
  ApplyGain(copy.data(), 65536, 1, 16, 0x0000FFFF);
  EXPECT_EQ(copy, all) << "mono uses the left gain only";
  std::vector<uint8_t> out(all.size());
  CopyWithGain(out.data(), all.data(), 32768, 2, 16, kUnityVolume);
  EXPECT_EQ(out, all);
}

}  // namespace
}  // namespace tonvale::pcm
