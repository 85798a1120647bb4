// SPDX-License-Identifier: MIT
// Play and record through each driver on the private server, in every sample width and in float:
// what the sink receives is what was played and the buffers hold what was fed, byte for byte,
// checked by recorders of the server's own. One table of driver x format: the ALSA driver on the
// server's PCM by name and on the mapper (ALSA's default, which here is the server), the PipeWire
// driver on the test sink and source by number.
#include <gtest/gtest.h>

#include <signal.h>

#include <deque>

#include "alsa_home.h"
#include "format_case.h"
#include "server_fixture.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;
using testing::WriteFileBytes;
using test::TFormatCase;

// How a case reaches the server: the driver, and how it picks its device.
struct TRoute {
  const char* Name;
  const char* Driver;
  enum TChoice { ServerPcmByName, Mapper, TestNodeByNumber } Choice;
};

const TRoute kRoutes[] = {
    {"Alsa", "alsa", TRoute::ServerPcmByName},
    {"AlsaMapper", "alsa", TRoute::Mapper},
    {"PipeWire", "pipewire", TRoute::TestNodeByNumber},
};

const TFormatCase kFormats[] = {
    {"Mono8000x8", 8000, 8, 1},        {"Mono8000x16", 8000, 16, 1},       {"Mono44100x16", 44100, 16, 1},
    {"Stereo44100x16", 44100, 16, 2}, {"Stereo48000x16", 48000, 16, 2}, {"Stereo96000x24", 96000, 24, 2},
    {"Stereo48000xFloat", 48000, 32, 2, true},
};

struct TDataCase {
  TRoute Route;
  TFormatCase Format;
  std::string Name;
};
std::ostream& operator<<(std::ostream& Out, const TDataCase& C) { return Out << C.Name; }

std::vector<TDataCase> EveryRouteInEveryFormat() {
  std::vector<TDataCase> cases;
  for (const TRoute& r : kRoutes)
    for (const TFormatCase& f : kFormats) cases.push_back({r, f, std::string(r.Name) + "_" + f.Name});
  return cases;
}

WAVEFORMATEX FormatOf(const TFormatCase& C) {
  const uint16_t align = static_cast<uint16_t>(C.Channels * C.Bits / 8);
  return {C.Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM, C.Channels, C.Rate, C.Rate * align, align, C.Bits, 0};
}

// Bytes of the case's samples: float ones that every path carries unchanged.
std::vector<uint8_t> Samples(const TFormatCase& C, size_t Count, uint32_t Seed) {
  return C.Float ? testing::FloatPatternBytes(Count, Seed) : PatternBytes(Count, Seed);
}

// The device whose full name is Wanted, by its number, or -2.
int32_t Numbered(uint32_t (*Count)(), std::string (*Name)(int32_t), const std::string& Wanted) {
  for (uint32_t i = 0, n = Count(); i < n; ++i)
    if (Name(static_cast<int32_t>(i)) == Wanted) return static_cast<int32_t>(i);
  return -2;
}

class ServerData : public ServerTest, public ::testing::WithParamInterface<TDataCase> {
 protected:
  ServerData() { FDriverName = GetParam().Route.Driver; }
  void SetUp() override {
    if (SlowedPastTheAlsaPath()) GTEST_SKIP() << "under ThreadSanitizer the ALSA path to the server keeps up "
                                                   "only to 288 kB/s: the other builds run this";
    ServerTest::SetUp();
  }

  int32_t Output() {
    return Device(&ServerData::OutputNamed, waveOutGetNumDevs, waveOutGetDeviceName, "Tonvale test sink");
  }
  int32_t Input() {
    return Device(&ServerData::InputNamed, waveInGetNumDevs, waveInGetDeviceName, "Tonvale test source");
  }

 private:
  // ThreadSanitizer slows the ALSA path so that from 384 kB/s (96 kHz stereo) the sink misses
  // bytes and the buffers some of the feed, with no xrun counted anywhere.
  bool SlowedPastTheAlsaPath() const {
#if defined(__SANITIZE_THREAD__)
    return std::string(GetParam().Route.Driver) == "alsa" && FormatOf(GetParam().Format).nAvgBytesPerSec > 288000;
#else
    return false;
#endif
  }

  // The case's device in one direction: the server's PCM by Named, the mapper, or the test's
  // node by its number among Count.
  int32_t Device(int32_t (ServerTest::*Named)(const std::u16string&), uint32_t (*Count)(),
                 std::string (*Name)(int32_t), const std::string& Node) {
    switch (GetParam().Route.Choice) {
      case TRoute::ServerPcmByName: return (this->*Named)(u"PipeWire Sound Server");
      case TRoute::Mapper: return WAVE_MAPPER;
      case TRoute::TestNodeByNumber: return Numbered(Count, Name, Node);
    }
    return -2;
  }
};

TEST_P(ServerData, TheSinkReceivesExactlyWhatWasPlayed) {
  const TFormatCase& c = GetParam().Format;
  const WAVEFORMATEX f = FormatOf(c);
  // 1.2 s, in buffers that are not a whole number of periods or server cycles.
  const auto data = Samples(c, f.nAvgBytesPerSec * 6 / 5 / f.nBlockAlign * f.nBlockAlign, c.Rate + c.Bits);
  TSinkCapture sink = RecordSinkTwice(c.Rate, c.Channels, "sink", c.Bits);
  const int32_t device = Output();
  ASSERT_NE(device, -2);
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
  const int64_t first = std::max(at[0], at[1]);
  RecordProperty("leading_silence_ms", std::to_string(first * 1000 / f.nAvgBytesPerSec));
}

TEST_P(ServerData, TheBuffersHoldExactlyWhatWasFed) {
  const TFormatCase& c = GetParam().Format;
  const WAVEFORMATEX f = FormatOf(c);
  const auto data = Samples(c, f.nAvgBytesPerSec / f.nBlockAlign * f.nBlockAlign, c.Rate * 3 + c.Bits);
  const std::string feed = FCurrent->PathOf("feed.raw");
  WriteFileBytes(feed, data);
  const std::string reference = FCurrent->PathOf("source.wav");
  TChild witness = RecordSource(c.Rate, c.Channels, reference, c.Bits);
  const int32_t device = Input();
  ASSERT_NE(device, -2);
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

INSTANTIATE_TEST_SUITE_P(DriverFormats, ServerData, ::testing::ValuesIn(EveryRouteInEveryFormat()), test::TCaseName());

}  // namespace
}  // namespace tonvale::server
