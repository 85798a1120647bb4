// SPDX-License-Identifier: MIT
// Playback and the device list through the ALSA driver against a real PipeWire server: what
// the sink receives is what was played, byte for byte.
#include <gtest/gtest.h>

#include <signal.h>

#include "alsa_home.h"
#include "server_fixture.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;

class ServerDevices : public ServerTest {};

TEST_F(ServerDevices, ServerPcmsAreListedByTheirReadableNames) {
  EXPECT_EQ(waveOutGetNumDevs(), 1u) << "only the server: no card, no default";
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_GE(OutputNamed(u"PipeWire Sound Server"), 0);
  EXPECT_GE(InputNamed(u"PipeWire Sound Server"), 0);
  WAVEOUTCAPSW out{};
  ASSERT_EQ(waveOutGetDevCapsW(OutputNamed(u"PipeWire Sound Server"), &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_EQ(out.dwFormats, 0xFFFFFu) << "the server converts every standard format";
  // The mapper is ALSA's default, which here is the server.
  WAVEOUTCAPSW mapperOut{};
  WAVEINCAPSW mapperIn{};
  ASSERT_EQ(waveOutGetDevCapsW(WAVE_MAPPER, &mapperOut, sizeof mapperOut), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInGetDevCapsW(WAVE_MAPPER, &mapperIn, sizeof mapperIn), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(mapperOut.szPname), u"Mapper");
  EXPECT_EQ(std::u16string(mapperIn.szPname), u"Mapper");
  EXPECT_NE(mapperOut.dwFormats & WAVE_FORMAT_48S16, 0u) << "the mapper's probe reached the server";
  EXPECT_NE(mapperIn.dwFormats & WAVE_FORMAT_4M16, 0u);
}

struct TPlayCase {
  const char* Name;
  bool Mapper;  // the mapper, else the server's own PCM by name
  uint16_t Channels;
  uint32_t Rate;
};
void PrintTo(const TPlayCase& C, std::ostream* Out) { *Out << C.Name; }

class ServerPlayback : public ServerTest, public ::testing::WithParamInterface<TPlayCase> {};

TEST_P(ServerPlayback, TheSinkReceivesExactlyWhatWasPlayed) {
  const TPlayCase& c = GetParam();
  const WAVEFORMATEX f = Pcm16(c.Channels, c.Rate);
  // 1.2 s, in buffers that are not a whole number of periods.
  const auto data = PatternBytes(f.nAvgBytesPerSec * 6 / 5 / f.nBlockAlign * f.nBlockAlign, c.Rate + c.Channels);
  TSinkCapture sink = RecordSinkTwice(c.Rate, c.Channels, "sink");
  const int32_t device = c.Mapper ? WAVE_MAPPER : OutputNamed(u"PipeWire Sound Server");
  ASSERT_NE(device, -2);
  HWAVEOUT out = OpenOut(device, f);
  ASSERT_NE(out, 0);
  ASSERT_TRUE(PlayAll(out, data, 12000)) << "the last buffer never came back";
  TWaveXrunStats xruns;
  ASSERT_EQ(waveOutGetXrunStats(out, &xruns), MMSYSERR_NOERROR);
  EXPECT_EQ(xruns.Count, 0u);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  int64_t at[2];
  EXPECT_EQ(StopAndCompare(sink, data, at), "");
  const int64_t first = std::max(at[0], at[1]);
  RecordProperty("leading_silence_ms", std::to_string(first * 1000 / f.nAvgBytesPerSec));
}

const TPlayCase kPlayCases[] = {
    {"Server48000Stereo", false, 2, 48000},
    {"Server44100Mono", false, 1, 44100},
    {"Server8000Mono", false, 1, 8000},
    {"Mapper48000Stereo", true, 2, 48000},
};
INSTANTIATE_TEST_SUITE_P(Formats, ServerPlayback, ::testing::ValuesIn(kPlayCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tonvale::server
