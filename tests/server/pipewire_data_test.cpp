// SPDX-License-Identifier: MIT
// Play and record through the PipeWire driver on devices chosen by number: what the sink
// receives is what was played and the buffers hold what was fed, byte for byte, in every sample
// width, checked by recorders of the server's own.
#include <gtest/gtest.h>

#include <signal.h>

#include <deque>

#include "alsa_home.h"
#include "server_fixture.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;
using testing::WriteFileBytes;

struct TDataCase {
  const char* Name;
  uint32_t Rate;
  uint16_t Bits;
  uint16_t Channels;
};
void PrintTo(const TDataCase& C, std::ostream* Out) { *Out << C.Name; }

const TDataCase kDataCases[] = {
    {"Mono8000x8", 8000, 8, 1},        {"Mono8000x16", 8000, 16, 1},     {"Stereo44100x16", 44100, 16, 2},
    {"Stereo48000x16", 48000, 16, 2}, {"Stereo96000x24", 96000, 24, 2},
};

WAVEFORMATEX FormatOf(const TDataCase& C) {
  const uint16_t align = static_cast<uint16_t>(C.Channels * C.Bits / 8);
  return {WAVE_FORMAT_PCM, C.Channels, C.Rate, C.Rate * align, align, C.Bits, 0};
}

class PipeWireData : public ServerTest, public ::testing::WithParamInterface<TDataCase> {
 protected:
  PipeWireData() { FDriverName = "pipewire"; }

  // The device whose full name is Name, by its number.
  static int32_t Numbered(uint32_t (*Count)(), std::string (*Name)(int32_t), const std::string& Wanted) {
    for (uint32_t i = 0, n = Count(); i < n; ++i)
      if (Name(static_cast<int32_t>(i)) == Wanted) return static_cast<int32_t>(i);
    return -2;
  }
};

TEST_P(PipeWireData, TheSinkReceivesExactlyWhatWasPlayed) {
  const TDataCase& c = GetParam();
  const WAVEFORMATEX f = FormatOf(c);
  // 1.2 s, in buffers that are not a whole number of server cycles.
  const auto data = PatternBytes(f.nAvgBytesPerSec * 6 / 5 / f.nBlockAlign * f.nBlockAlign, c.Rate + c.Bits);
  TSinkCapture sink = RecordSinkTwice(c.Rate, c.Channels, "sink", c.Bits);
  const int32_t device = Numbered(waveOutGetNumDevs, waveOutGetDeviceName, "Tonvale test sink");
  ASSERT_GE(device, 0);
  HWAVEOUT out = OpenOut(device, f);
  ASSERT_NE(out, 0);
  ASSERT_TRUE(PlayAll(out, data, 12000)) << "the last buffer never came back";
  TWaveXrunStats xruns;
  ASSERT_EQ(waveOutGetXrunStats(out, &xruns), MMSYSERR_NOERROR);
  EXPECT_EQ(xruns.Count, 0u);
  MMTIME t{TIME_BYTES, {}};
  ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, data.size()) << "every byte played once the last buffer came back";
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  int64_t at[2];
  EXPECT_EQ(StopAndCompare(sink, data, at), "");
}

TEST_P(PipeWireData, TheBuffersHoldExactlyWhatWasFed) {
  const TDataCase& c = GetParam();
  const WAVEFORMATEX f = FormatOf(c);
  const auto data = PatternBytes(f.nAvgBytesPerSec / f.nBlockAlign * f.nBlockAlign, c.Rate * 3 + c.Bits);
  const std::string feed = FCurrent->PathOf("feed.raw");
  WriteFileBytes(feed, data);
  const std::string reference = FCurrent->PathOf("source.wav");
  TChild witness = RecordSource(c.Rate, c.Channels, reference, c.Bits);
  const int32_t device = Numbered(waveInGetNumDevs, waveInGetDeviceName, "Tonvale test source");
  ASSERT_GE(device, 0);
  HWAVEIN in = OpenIn(device, f);
  ASSERT_NE(in, 0);
  // Buffers of an odd size, each given back to the device as soon as it is read.
  TRecordLoop loop;
  ASSERT_TRUE(StartRecordLoop(loop, in, 6, 9998));
  std::vector<uint8_t>& got = loop.Got;
  auto collect = [&] { return loop.Collect(); };
  WaitUntil(collect, std::chrono::milliseconds(200));
  TChild feeder = FCurrent->PlayIntoSource(feed, c.Rate, c.Channels, c.Bits);
  ASSERT_TRUE(feeder.Started());
  ASSERT_TRUE(WaitUntil([&] { collect(); return !feeder.Running(); }, std::chrono::seconds(15)))
      << "aplay never ended: " << feeder.LogText();
  WaitUntil(collect, std::chrono::milliseconds(300));
  ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
  collect();
  MMTIME t{TIME_BYTES, {}};
  ASSERT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, got.size()) << "the position counts what the buffers brought";
  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  collect();
  TWaveXrunStats xruns;
  ASSERT_EQ(waveInGetXrunStats(in, &xruns), MMSYSERR_NOERROR);
  EXPECT_EQ(xruns.Count, 0u);
  EXPECT_NE(witness.Stop(SIGINT), -1) << witness.LogText();
  EXPECT_EQ(FedAudioVerdict(got, data, reference), "") << feeder.LogText();
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeWireData, ::testing::ValuesIn(kDataCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tonvale::server
