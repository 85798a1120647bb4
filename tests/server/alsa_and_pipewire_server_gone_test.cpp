// SPDX-License-Identifier: MIT
// A server that goes away mid-stream, as when the user's session ends or the server crashes:
// a private server of the test's own is stopped under an open device.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "alsa_home.h"
#include "format_case.h"
#include "server_fixture.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;

class ServerGone : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    UsePrivateServer();
  }

  // Stops the private server; true once its processes are gone.
  bool StopServer() { return FPrivate->Stop() == 0; }
};

TEST_F(ServerGone, AFolderRunsOneServerAtATime) {
  std::string out;
  EXPECT_EQ(RunSoundServerScript({"start", FPrivate->Dir()}, out), 1);
  EXPECT_NE(out.find("already running in " + FPrivate->Dir()), std::string::npos) << out;
  EXPECT_EQ(RunSoundServerScript({"status", FPrivate->Dir()}, out), 0) << "the running one is left alone";
  // It still serves: a device opens on it, and it is listed.
  EXPECT_NE(OpenOut(WAVE_MAPPER, Pcm16(2, 48000)), 0);
  EXPECT_GE(OutputNamed(u"PipeWire Sound Server"), 0);
  EXPECT_GE(InputNamed(u"PipeWire Sound Server"), 0);
  ASSERT_TRUE(StopServer());
  EXPECT_EQ(RunSoundServerScript({"status", FPrivate->Dir()}, out), 1);
  // Gone from the lists once it stopped; an open answers "no driver" and says why.
  EXPECT_EQ(OutputNamed(u"PipeWire Sound Server"), -2);
  EXPECT_EQ(InputNamed(u"PipeWire Sound Server"), -2);
  HWAVEOUT none = 0;
  const WAVEFORMATEX f = Pcm16(2, 48000);
  EXPECT_EQ(waveOutOpen(&none, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  EXPECT_NE(waveOutGetNativeError(0).find("Host is down"), std::string::npos) << waveOutGetNativeError(0);
  EXPECT_EQ(RunSoundServerScript({"stop", FPrivate->Dir()}, out), 0) << "stopping twice is no error";
}

// Through the ALSA driver (PipeWire's ALSA plugin) and through the PipeWire driver.
struct TDriverCase {
  const char* Name;
  const char* Driver;
};
std::ostream& operator<<(std::ostream& Out, const TDriverCase& C) { return Out << C.Name; }

class ServerGoneUnder : public ServerGone, public ::testing::WithParamInterface<TDriverCase> {
 protected:
  ServerGoneUnder() { FDriverName = GetParam().Driver; }
};

TEST_P(ServerGoneUnder, PlaybackEndsItsBuffersAndAnswersNoDriver) {
  const WAVEFORMATEX f = Pcm16(2, 48000);
  HWAVEOUT out = OpenOut(WAVE_MAPPER, f);
  ASSERT_NE(out, 0);
  const auto data = PatternBytes(f.nAvgBytesPerSec, 5);
  std::vector<WAVEHDR*> headers;
  for (int i = 0; i < 3; ++i) {
    headers.push_back(Header(out, data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(waveOutWrite(out, headers.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  MMTIME t{TIME_BYTES, {}};
  ASSERT_TRUE(WaitUntil([&] { return waveOutGetPosition(out, &t, sizeof t) == MMSYSERR_NOERROR && t.u.cb > 0; },
                        std::chrono::seconds(5)))
      << "playback never started";
  ASSERT_TRUE(StopServer());
  ASSERT_TRUE(WaitUntil([&] { return Done(headers.back()); }, std::chrono::seconds(10)))
      << "the buffers hang after the server left";
  for (WAVEHDR* h : headers) EXPECT_TRUE(Done(h));
  WAVEHDR* late = Header(out, data.data(), 4096);
  EXPECT_EQ(waveOutWrite(out, late, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutPause(out), MMSYSERR_NODRIVER);
  EXPECT_FALSE(waveOutGetNativeError(out).empty()) << "the reason is kept for tools";
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_P(ServerGoneUnder, RecordingEndsItsBuffersWithWhatTheyHold) {
  const WAVEFORMATEX f = Pcm16(2, 48000);
  HWAVEIN in = OpenIn(WAVE_MAPPER, f);
  ASSERT_NE(in, 0);
  std::vector<WAVEHDR*> headers;
  for (int i = 0; i < 3; ++i) {
    headers.push_back(InHeader(in, f.nAvgBytesPerSec));
    ASSERT_EQ(waveInAddBuffer(in, headers.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  MMTIME t{TIME_BYTES, {}};
  ASSERT_TRUE(WaitUntil([&] { return waveInGetPosition(in, &t, sizeof t) == MMSYSERR_NOERROR && t.u.cb > 0; },
                        std::chrono::seconds(5)))
      << "recording never started";
  ASSERT_TRUE(StopServer());
  ASSERT_TRUE(WaitUntil([&] { return Done(headers.back()); }, std::chrono::seconds(10)))
      << "the buffers hang after the server left";
  // The first buffer keeps what was recorded into it, the source's silence; the unbegun ones
  // come back empty.
  const uint32_t held = Recorded(headers[0]);
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, headers[0]->dwBufferLength);
  EXPECT_EQ(held % f.nBlockAlign, 0u);
  const auto* p = static_cast<const uint8_t*>(headers[0]->lpData);
  EXPECT_EQ(std::count(p, p + held, 0), static_cast<ptrdiff_t>(held)) << "only recorded bytes are counted";
  EXPECT_EQ(Recorded(headers[2]), 0u);
  WAVEHDR* late = InHeader(in, 4096);
  EXPECT_EQ(waveInAddBuffer(in, late, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInStart(in), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ServerGoneUnder,
                         ::testing::Values(TDriverCase{"Alsa", "alsa"}, TDriverCase{"PipeWire", "pipewire"}),
                         test::TCaseName());

TEST_F(ServerGone, PipeWireDriverListsNothingOnceTheServerStoppedAndSaysWhereItLooked) {
  FDriverName = "pipewire";
  Use(*FPrivate);
  ASSERT_GT(waveOutGetNumDevs(), 0u);
  const WAVEFORMATEX f = Pcm16(2, 48000);
  HWAVEOUT out = OpenOut(0, f);
  ASSERT_NE(out, 0);
  ASSERT_TRUE(StopServer());
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  HWAVEOUT none = 0;
  EXPECT_EQ(waveOutOpen(&none, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  EXPECT_NE(waveOutGetNativeError(0).find(FPrivate->Dir() + "/run/pipewire-0"), std::string::npos)
      << waveOutGetNativeError(0);
  EXPECT_NE(waveOutGetNativeError(out).find("went away"), std::string::npos) << waveOutGetNativeError(out);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace tonvale::server
