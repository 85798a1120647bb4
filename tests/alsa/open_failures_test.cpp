// SPDX-License-Identifier: MIT
// Why an open failed, as a code a user can act on and a native error a tool can show: the
// mapping over the errno values ALSA and its plugins return, and opens of devices behind a
// sound server that does not run, which never load the server's plugin.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>

#include "alsa/alsa_driver.h"
#include "alsa/alsa_pcm.h"
#include "alsa_home.h"

namespace tonvale {
namespace {

using alsa::OpenFailureResult;
using alsa::TOpenStage;
using testing::TAlsaTestHome;
using testing::TScopedEnv;

struct TErrnoCase {
  int Errno;
  MMRESULT AtOpen;
  MMRESULT AtFormat;
};

TEST(OpenFailureResults, MapErrnoValuesToCodesAUserCanActOn) {
  const TErrnoCase cases[] = {
      // Nothing there: no such PCM or device, or it went away.
      {ENOENT, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ENODEV, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ENXIO, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {EBADFD, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {EIO, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {EPIPE, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      // A sound server that does not run or does not answer.
      {EHOSTDOWN, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {EHOSTUNREACH, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ECONNREFUSED, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ECONNRESET, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ECONNABORTED, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ENOTCONN, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ENETDOWN, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ENETUNREACH, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ESHUTDOWN, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      {ETIMEDOUT, MMSYSERR_NODRIVER, MMSYSERR_NODRIVER},
      // Busy.
      {EBUSY, MMSYSERR_ALLOCATED, MMSYSERR_ALLOCATED},
      {EAGAIN, MMSYSERR_ALLOCATED, MMSYSERR_ALLOCATED},
      // A refused format; at open it is a broken definition.
      {EINVAL, MMSYSERR_ERROR, WAVERR_BADFORMAT},
      {ENOMEM, MMSYSERR_NOMEM, MMSYSERR_NOMEM},
      // Fits none of them.
      {EACCES, MMSYSERR_ERROR, MMSYSERR_ERROR},
      {EPERM, MMSYSERR_ERROR, MMSYSERR_ERROR},
      {ENOSYS, MMSYSERR_ERROR, MMSYSERR_ERROR},
  };
  for (const TErrnoCase& c : cases) {
    SCOPED_TRACE(strerror(c.Errno));
    EXPECT_EQ(OpenFailureResult(-c.Errno, TOpenStage::Open), c.AtOpen);
    EXPECT_EQ(OpenFailureResult(-c.Errno, TOpenStage::Format), c.AtFormat);
    EXPECT_EQ(OpenFailureResult(c.Errno, TOpenStage::Open), c.AtOpen) << "either sign";
  }
}

TEST(OpenFailureResults, TheNativeTextNamesTheDeviceTheReasonAndTheCall) {
  EXPECT_EQ(alsa::SubjectErrorText("PipeWire", "snd_pcm_open \"pipewire\"", -EHOSTDOWN),
            "PipeWire: Host is down (snd_pcm_open \"pipewire\", errno 112)");
}

const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

class AlsaServerDown : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers' plugins point at a library that does not exist: a driver that loaded one
    // would fail with "cannot open shared library", not with the server's absence.
    FHome.AddPcmPlugin("pipewire", FHome.PathOf("no-such-plugin.so"));
    FHome.AddPcmPlugin("pulse", FHome.PathOf("no-such-plugin.so"));
    FHome.AddSystemConfig("pcm.pipewire { type pipewire hint.description \"PipeWire Sound Server\" }");
    FHome.AddSystemConfig("pcm.!default { type pulse }");
    FHome.AddConfig("pcm.tonvale_phones { type pipewire }");
    FHome.AddConfig("pcm.tonvale_wrapped { type plug slave.pcm \"pipewire\" }");
    FHome.Install();
    std::filesystem::create_directories(FHome.PathOf("run"));
    FDriver = CreateAlsaDriver();
    SetActiveWaveDriver(FDriver);
  }
  void TearDown() override { SetActiveWaveDriver(nullptr); }

  TAlsaTestHome FHome;
  TScopedEnv FRuntime{"XDG_RUNTIME_DIR", "/nonexistent"};
  TScopedEnv FRemote{"PIPEWIRE_REMOTE", ""};
  TScopedEnv FPulse{"PULSE_SERVER", ""};
  std::shared_ptr<TWaveDriver> FDriver;
};

TEST_F(AlsaServerDown, ItIsNotListedAndItsDevicesAnswerNoDriverNamingTheCause) {
  TScopedEnv runtime("XDG_RUNTIME_DIR", FHome.PathOf("run"));
  ASSERT_EQ(waveOutGetNumDevs(), 2u) << "only the user's own PCMs; the server's is not listed";
  WAVEOUTCAPSW caps{};
  ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(caps.szPname), u"tonvale_phones");
  EXPECT_EQ(caps.dwFormats, 0u) << "a server that does not run takes no format";

  struct TCase {
    const char* What;
    int32_t Device;
    const char* Native;
  };
  const TCase cases[] = {
      {"the user's PCM of PipeWire's type", 0, "PipeWire: Host is down (nothing answers at "},
      {"the user's PCM that converts for PipeWire's", 1, "PipeWire: Host is down (nothing answers at "},
      {"the mapper, which the configuration points at PulseAudio", WAVE_MAPPER,
       "PulseAudio: Host is down (nothing answers at "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    HWAVEOUT out = 0;
    EXPECT_EQ(waveOutOpen(&out, c.Device, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(out, 0);
    const std::string native = waveOutGetNativeError(0);
    EXPECT_EQ(native.rfind(c.Native, 0), 0u) << native;
    EXPECT_NE(native.find(FHome.PathOf("run")), std::string::npos) << "the socket it looked for: " << native;
    HWAVEIN in = 0;
    EXPECT_EQ(waveInOpen(&in, c.Device, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInGetNativeError(0).rfind(c.Native, 0), 0u);
    EXPECT_EQ(waveOutOpen(nullptr, c.Device, &kFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
  }
  WAVEINCAPSW mapper{};
  ASSERT_EQ(waveInGetDevCapsW(WAVE_MAPPER, &mapper, sizeof mapper), MMSYSERR_NOERROR);
  EXPECT_EQ(mapper.dwFormats, 0u);
  EXPECT_EQ(mapper.wChannels, 0);
}

TEST_F(AlsaServerDown, TheNativeErrorIsTheCallingThreadsOwn) {
  HWAVEOUT out = 0;
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  std::string other = "unset";
  std::thread([&] { other = waveOutGetNativeError(0); }).join();
  EXPECT_EQ(other, "") << "another thread made no failed open";
  EXPECT_NE(waveOutGetNativeError(0), "");
}

}  // namespace
}  // namespace tonvale
