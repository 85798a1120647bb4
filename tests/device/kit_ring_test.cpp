// SPDX-License-Identifier: MIT
// The stream kit's byte ring and input slack.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "kit/byte_ring.h"
#include "kit/slack.h"

namespace tonvale::kit {
namespace {

constexpr WAVEFORMATEX Pcm(uint16_t Channels, uint32_t Rate, uint16_t Bits) {
  const auto align = static_cast<uint16_t>(Channels * Bits / 8);
  return {WAVE_FORMAT_PCM, Channels, Rate, Rate * align, align, Bits, 0};
}

TEST(KitByteRing, KeepsBytesInOrderAcrossTheWrap) {
  struct TCase {
    size_t Capacity, PushStep, PopStep;
  } cases[] = {{10, 7, 3}, {12, 5, 4}, {3, 3, 1}, {7, 1, 7}};
  for (const TCase& c : cases) {
    TByteRing ring;
    ASSERT_TRUE(ring.Reserve(c.Capacity));
    std::vector<uint8_t> in(50), out;
    std::iota(in.begin(), in.end(), 1);
    size_t fed = 0;
    for (int round = 0; out.size() < in.size(); ++round) {
      fed += ring.Push(in.data() + fed, std::min(c.PushStep, in.size() - fed));
      uint8_t buf[8];
      const size_t got = ring.Pop(buf, c.PopStep);
      out.insert(out.end(), buf, buf + got);
      ASSERT_LT(round, 1000) << "no progress";
    }
    EXPECT_EQ(out, in) << c.Capacity;
    EXPECT_EQ(ring.Size(), 0u);
  }
}

TEST(KitByteRing, TakesOnlyWhatFits) {
  TByteRing ring;
  ASSERT_TRUE(ring.Reserve(4));
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.Push(data, 6), 4u);
  EXPECT_EQ(ring.Free(), 0u);
  EXPECT_EQ(ring.Push(data, 1), 0u);
  uint8_t out[6];
  EXPECT_EQ(ring.Pop(out, 6), 4u);
  EXPECT_EQ(out[3], 4);
}

TEST(KitByteRing, FillsInPlaceThroughItsFreeSpanInOrderAcrossTheWrap) {
  TByteRing ring;
  ASSERT_TRUE(ring.Reserve(12));
  std::vector<uint8_t> in(100), out;
  std::iota(in.begin(), in.end(), 1);
  size_t fed = 0;
  for (int round = 0; out.size() < in.size(); ++round) {
    // Alternately written in place (as a device read would) and pushed.
    size_t span = 0;
    uint8_t* to = ring.FreeSpan(span);
    ASSERT_LE(span, ring.Free());
    const size_t n = std::min<size_t>({span, 5, in.size() - fed});
    if (round % 3 != 2) {
      std::copy_n(in.data() + fed, n, to);
      ring.Commit(n);
    } else {
      ring.Push(in.data() + fed, n);
    }
    fed += n;
    uint8_t buf[4];
    const size_t got = ring.Pop(buf, round % 2 == 0 ? 4 : 2);
    out.insert(out.end(), buf, buf + got);
    ASSERT_LT(round, 1000) << "no progress";
  }
  EXPECT_EQ(out, in);
  size_t span = 0;
  ring.FreeSpan(span);
  EXPECT_GT(span, 0u) << "an empty ring has room";
}

TEST(KitByteRing, AnUnreservedRingHasNoRoom) {
  TByteRing ring;
  size_t span = 1;
  ring.FreeSpan(span);
  EXPECT_EQ(span, 0u);
  const uint8_t b = 1;
  EXPECT_EQ(ring.Push(&b, 1), 0u);
}

TEST(KitSlack, IsTwoSecondsOrTheBufferAndACycleUpToTheCap) {
  struct TCase {
    WAVEFORMATEX Format;
    uint64_t Buffer, Cycle;
    size_t Slack;
  } cases[] = {
      {Pcm(2, 44100, 16), 4096, 0, 44100 * 2 * 4},
      {Pcm(1, 8000, 8), 65536, 0, 65536},           // the device buffer is more than 2 s
      {Pcm(8, 384000, 32), 0, 0, 384000 * 2 * 32},  // the largest format the cap holds whole
      {Pcm(65535, 44100, 8), 4096, 0, (kMaxSlackBytes / 65535) * 65535},
      {Pcm(1, 2000000000, 16), 0, 0, kMaxSlackBytes},
      {Pcm(16383, 1, 32), 0, 0, 16383 * 4 * 2},
      {Pcm(2, 48000, 16), 0, 8192, (48000 * 2 + 8192) * 4},  // and a server's cycle
      {Pcm(16, 384000, 32), 0, 8192, kMaxSlackBytes},
  };
  for (const TCase& c : cases) {
    const size_t slack = InputSlackBytes(c.Format, c.Buffer, c.Cycle);
    EXPECT_EQ(slack, c.Slack) << c.Format.nChannels << "x" << c.Format.nSamplesPerSec;
    EXPECT_LE(slack, kMaxSlackBytes);
    EXPECT_EQ(slack % c.Format.nBlockAlign, 0u);
  }
}

}  // namespace
}  // namespace tonvale::kit
