// SPDX-License-Identifier: MIT
// The 64-bit positions of the player and the recorder across the 4 GiB point, on a virtual
// device that keeps none of the bytes, with the 32-bit positions wrapping beside them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pump.h"
#include "tonvale/audio.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

using test::PumpUntil;

constexpr uint64_t kBlock = uint64_t{64} << 20;  // one lent buffer: 64 MiB
constexpr uint64_t k4GiB = uint64_t{1} << 32;

struct TLongCase {
  const char* Name;
  bool Player;
  uint16_t Bits;
  uint16_t Channels;
};

std::string CaseName(const ::testing::TestParamInfo<TLongCase>& Info) { return Info.param.Name; }

class LongPosition : public ::testing::TestWithParam<TLongCase> {
 protected:
  void SetUp() override {
    if (GetParam().Player)
      v->AddOutput({.Name = "Long output", .Keep = false});
    else
      v->AddInput({.Name = "Long input", .Keep = false});
  }
  // Lends the one buffer again and again; counts what comes back.
  void Attach(TFWaveComponent& Component) {
    Component.SetOnBufferNeeded([this](TObject*, void*& Buffer, uint32_t& Size) {
      Buffer = FBuffer.get();
      Size = static_cast<uint32_t>(kBlock);
    });
    Component.SetOnBufferReleased([this](TObject*, void*, uint32_t Size) {
      ++Released;
      ReleasedBytes += Size;
    });
    TDataFormat& format = *Component.DataFormat();
    format.SetSamplesPerSecond(48000);
    format.SetBitsPerSample(GetParam().Bits);
    format.SetChannels(GetParam().Channels);
  }
  // Lets whole buffers play or record until Bytes have, serving the passes after each.
  void RunTo(uint64_t Bytes, uint32_t Align) {
    while (ReleasedBytes < Bytes) {
      const uint64_t released = Released;
      v->AdvanceFrames(kBlock / Align);
      ASSERT_TRUE(PumpUntil([&] { return Released > released; })) << "buffer " << released + 1 << " back";
    }
  }
  // Runs Component past 4 GiB and past 2^32 frames' worth where the frame is one byte.
  void Check(TFWaveComponent& Component) {
    const uint32_t align = GetParam().Channels * GetParam().Bits / 8;
    const uint64_t target = k4GiB + 3 * kBlock;
    RunTo(k4GiB - kBlock, align);
    EXPECT_EQ(Component.PositionInBytes64(), k4GiB - kBlock);
    EXPECT_EQ(Component.PositionInBytes(), k4GiB - kBlock) << "below 4 GiB the two agree";
    RunTo(target, align);
    EXPECT_EQ(ReleasedBytes, target);
    EXPECT_EQ(Component.PositionInBytes64(), target);
    EXPECT_EQ(Component.PositionInSamples64(), target / align);
    EXPECT_EQ(Component.PositionInBytes(), static_cast<uint32_t>(target)) << "the 32-bit bytes wrap";
    EXPECT_EQ(Component.PositionInSamples(), static_cast<uint32_t>(target / align))
        << "the 32-bit samples are the low bits of the 64-bit count";
  }

  TVirtualScope v;
  std::unique_ptr<uint8_t[]> FBuffer{new uint8_t[kBlock]};
  uint64_t Released = 0;
  uint64_t ReleasedBytes = 0;
};

TEST_P(LongPosition, SixtyFourBitPositionsGoOnPastFourGiBWhileThe32BitOnesWrap) {
  if (GetParam().Player) {
    TFPlayer player;
    Attach(player);
    player.Open();
    player.Play();
    Check(player);
    player.Close();
  } else {
    TFRecorder recorder;
    Attach(recorder);
    recorder.Open();
    recorder.Start();
    Check(recorder);
    recorder.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Components, LongPosition,
                         ::testing::Values(TLongCase{"Player16BitStereo", true, 16, 2},
                                           TLongCase{"Player8BitMono", true, 8, 1},
                                           TLongCase{"Recorder16BitStereo", false, 16, 2},
                                           TLongCase{"Recorder8BitMono", false, 8, 1}),
                         CaseName);

TEST(LongPositionReset, ResetStartsTheSixtyFourBitCountAgain) {
  TVirtualScope v;
  v->AddOutput({.Keep = false});
  TFPlayer player;
  uint8_t buffer[4000] = {};
  player.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    Buffer = buffer;
    Size = sizeof buffer;
  });
  player.Open();
  player.Play();
  v->AdvanceFrames(100);
  EXPECT_EQ(player.PositionInSamples64(), 100u);
  EXPECT_EQ(player.PositionInBytes64(), 400u);
  player.Stop();
  EXPECT_EQ(player.PositionInBytes64(), 0u);
  player.Close();
  EXPECT_THROW(player.PositionInBytes64(), EAudioError) << "closed";
}

}  // namespace
}  // namespace tonvale
