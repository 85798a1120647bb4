// SPDX-License-Identifier: MIT
// Capture through the PipeWire driver at rates above the graph's: every cycle reaches the
// buffers whole, and what the stream's converter cannot carry of a cycle is counted as lost.
#include <gtest/gtest.h>

#include <optional>

#include "server_fixture.h"

namespace tonvale::server {
namespace {

class PipeWireHighRate : public ServerTest {
 protected:
  PipeWireHighRate() { FDriverName = "pipewire"; }

  struct TTake {
    uint64_t Frames = 0;  // what the buffers brought
    TWaveXrunStats Xruns;
  };
  // Records at least Seconds of 16-bit stereo at Rate from the test source, in buffers given
  // back as soon as they are read.
  TTake Record(uint32_t Rate, double Seconds) {
    TTake take;
    const WAVEFORMATEX f = Pcm16(2, Rate);
    const int32_t device = InputNamed(u"Tonvale test source");
    EXPECT_GE(device, 0);
    HWAVEIN in = device >= 0 ? OpenIn(device, f) : 0;
    EXPECT_NE(in, 0);
    if (in == 0) return take;
    TRecordLoop loop;
    EXPECT_TRUE(StartRecordLoop(loop, in, 8, f.nAvgBytesPerSec / 10));
    const size_t want = static_cast<size_t>(f.nAvgBytesPerSec * Seconds);
    EXPECT_TRUE(WaitUntil([&] {
      loop.Collect();
      return loop.Got.size() >= want;
    })) << "the buffers brought " << loop.Got.size() << " of " << want << " bytes";
    EXPECT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    loop.Collect();
    EXPECT_EQ(waveInGetXrunStats(in, &take.Xruns), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    take.Frames = loop.Got.size() / f.nBlockAlign;
    return take;
  }
};

struct TRateCase {
  const char* Name;
  uint32_t Rate;
};
void PrintTo(const TRateCase& C, std::ostream* Out) { *Out << C.Name; }

class PipeWireHighRateCapture : public PipeWireHighRate, public ::testing::WithParamInterface<TRateCase> {};

// The graph runs at 96 kHz at most: a cycle of 4096 frames there is 10667 frames at 250 kHz and
// 16384 at 384 kHz, more than a converter carries by default.
TEST_P(PipeWireHighRateCapture, EveryCycleReachesTheBuffersWhole) {
  const TTake take = Record(GetParam().Rate, 0.5);
  EXPECT_GE(take.Frames, GetParam().Rate / 2);
  EXPECT_EQ(take.Xruns.Count, 0u) << take.Xruns.Frames << " frames lost";
}

const TRateCase kRateCases[] = {{"At250000", 250000}, {"At384000", 384000}};
INSTANTIATE_TEST_SUITE_P(Rates, PipeWireHighRateCapture, ::testing::ValuesIn(kRateCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A server of the test's own whose graph is made to run cycles of 8192 frames at 44.1 kHz:
// 71330 frames at 384 kHz, 5794 more than the stream's converter carries.
class PipeWireLongCycles : public PipeWireHighRate {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    UsePrivateServer();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Setting("clock.force-rate", "44100"));
    ASSERT_TRUE(Setting("clock.force-quantum", "8192"));
  }
  bool Setting(const std::string& Key, const std::string& Value) {
    TChild child({"pw-metadata", "-n", "settings", "0", Key, Value}, FCurrent->PathOf("pw-metadata.log"));
    const int status = child.Wait(10000);
    EXPECT_EQ(status, 0) << child.LogText();
    return status == 0;
  }
};

TEST_F(PipeWireLongCycles, WhatTheConverterCannotCarryIsCountedAsLost) {
  const TTake take = Record(384000, 0.5);
  EXPECT_GE(take.Xruns.Count, 1u);
  // 5794 frames of every 71330: 8.8% of what came.
  EXPECT_GE(take.Xruns.Frames, take.Frames / 20) << take.Frames << " frames came";
  EXPECT_LE(take.Xruns.Frames, take.Frames / 8) << take.Frames << " frames came";
}

}  // namespace
}  // namespace tonvale::server
