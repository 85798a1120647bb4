// SPDX-License-Identifier: MIT
// Recording through the ALSA driver from a real PipeWire server's default source, a loopback
// fed with known audio: the buffers hold exactly what was fed.
#include <gtest/gtest.h>

#include <signal.h>

#include <deque>

#include "alsa_home.h"
#include "server_fixture.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;
using testing::WriteFileBytes;

struct TRecordCase {
  const char* Name;
  bool Mapper;
  uint16_t Channels;
  uint32_t Rate;
};
void PrintTo(const TRecordCase& C, std::ostream* Out) { *Out << C.Name; }

class ServerRecording : public ServerTest, public ::testing::WithParamInterface<TRecordCase> {};

TEST_P(ServerRecording, TheBuffersHoldExactlyWhatWasFed) {
  const TRecordCase& c = GetParam();
  const WAVEFORMATEX f = Pcm16(c.Channels, c.Rate);
  const auto data = PatternBytes(f.nAvgBytesPerSec / f.nBlockAlign * f.nBlockAlign, c.Rate * 3 + c.Channels);
  const std::string feed = FCurrent->PathOf("feed.raw");
  WriteFileBytes(feed, data);

  const std::string reference = FCurrent->PathOf("source.wav");
  TChild witness = RecordSource(c.Rate, c.Channels, reference);
  const int32_t device = c.Mapper ? WAVE_MAPPER : InputNamed(u"PipeWire Sound Server");
  ASSERT_NE(device, -2);
  HWAVEIN in = OpenIn(device, f);
  ASSERT_NE(in, 0);
  // Buffers of an odd size, each given back to the device as soon as it is read.
  TRecordLoop loop;
  ASSERT_TRUE(StartRecordLoop(loop, in, 6, 9998));
  std::vector<uint8_t>& got = loop.Got;
  auto collect = [&] { return loop.Collect(); };
  WaitUntil(collect, std::chrono::milliseconds(200));
  TChild feeder = FCurrent->PlayIntoSource(feed, c.Rate, c.Channels);
  ASSERT_TRUE(feeder.Started());
  ASSERT_TRUE(WaitUntil([&] { collect(); return !feeder.Running(); }, std::chrono::seconds(15)))
      << "aplay never ended: " << feeder.LogText();
  WaitUntil(collect, std::chrono::milliseconds(300));
  ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  collect();
  TWaveXrunStats xruns;
  ASSERT_EQ(waveInGetXrunStats(in, &xruns), MMSYSERR_NOERROR);
  EXPECT_EQ(xruns.Count, 0u);

  EXPECT_NE(witness.Stop(SIGINT), -1) << witness.LogText();
  EXPECT_EQ(FedAudioVerdict(got, data, reference), "") << feeder.LogText();
}

const TRecordCase kRecordCases[] = {
    {"Mapper48000Stereo", true, 2, 48000},
    {"Server44100Mono", false, 1, 44100},
};
INSTANTIATE_TEST_SUITE_P(Formats, ServerRecording, ::testing::ValuesIn(kRecordCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tonvale::server
