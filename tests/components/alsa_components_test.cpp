// SPDX-License-Identifier: MIT
// The components on the real ALSA driver, over file-backed PCMs: what is played is the output
// file and what is recorded is the input file, byte for byte.
#if TONVALE_HAVE_ALSA
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "alsa_home.h"
#include "owner.h"
#include "pump.h"
#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"

namespace tonvale {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;
using test::TBufferOwner;
using testing::PatternBytes;
using testing::TAlsaTestHome;

class AlsaComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    home.AddFilePcm("tonvale_comp", "Tonvale Component Device");
    // Its slave does not exist: listed, but it cannot be opened.
    home.AddConfig("pcm.tonvale_broken {\n type plug\n slave.pcm \"tonvale_no_such_pcm\"\n}");
    home.Install();
    SetActiveWaveDriver(CreateWaveDriver("alsa"));
  }
  void TearDown() override { SetActiveWaveDriver(nullptr); }

  template <typename T>
  static int32_t DeviceNamed(T& Component, const std::string& Name) {
    for (int32_t i = 0; i < Component.DeviceCount(); ++i)
      if (Component.DeviceName(i) == Name) return i;
    return -2;
  }
  std::vector<uint8_t> Input(size_t Bytes) {
    auto data = PatternBytes(Bytes, 5);
    home.WriteInput("tonvale_comp", data);
    return data;
  }

  TAlsaTestHome home;
};

TEST_F(AlsaComponents, PlayerWritesExactlyTheBytesItWasLentInOddSizes) {
  const auto data = PatternBytes(3 * 44100 * 4, 3);  // 3 s at 44.1 kHz, 16-bit, stereo
  TFPlayer player;
  player.SetDevice(DeviceNamed(player, "Tonvale Component Device"));
  ASSERT_GE(player.Device(), 0);
  player.DataFormat()->SetSamplesPerSecond(44100);
  const uint32_t sizes[] = {4097, 333, 1, 12000, 777, 2, 65536};
  size_t offset = 0, next = 0, played = 0;
  player.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (offset == data.size()) return;
    Size = static_cast<uint32_t>(std::min<size_t>(sizes[next++ % 7], data.size() - offset));
    Buffer = const_cast<uint8_t*>(data.data() + offset);
    offset += Size;
  });
  player.SetOnBufferReleased([&](TObject*, void*, uint32_t Size) { played += Size; });
  player.Open();
  player.Play();
  ASSERT_TRUE(PumpUntil([&] { return played == data.size(); }, 30s));
  EXPECT_EQ(player.PositionInBytes(), data.size());
  player.Close();
  EXPECT_EQ(home.ReadOutput("tonvale_comp"), data);
}

// A file-backed PCM captures as fast as it is read, so the driver's slack is always full and
// whether a stop falls inside a buffer is a matter of timing (partly filled buffers are shown
// exactly on the virtual clock).
TEST_F(AlsaComponents, RecorderReturnsTheInputThroughStopStartResetAndClose) {
  constexpr uint32_t kBuffer = 100000;
  const auto input = Input(40 * kBuffer);  // 8000 Hz, 16-bit, stereo
  TFRecorder recorder;
  TBufferOwner owner{kBuffer};
  owner.Attach(recorder);
  recorder.SetDevice(DeviceNamed(recorder, "Tonvale Component Device"));
  recorder.Open();
  recorder.Start();
  ASSERT_TRUE(PumpUntil([&] { return owner.Released.size() >= 1; }, 20s));
  recorder.Stop();
  ASSERT_GE(owner.Released.size(), 2u);
  recorder.Start();
  const size_t afterStop = owner.Released.size();
  ASSERT_TRUE(PumpUntil([&] { return owner.Released.size() >= afterStop + 2; }, 20s));
  recorder.Reset();  // what the driver held beyond the queued buffers is dropped with the reset
  const auto beforeReset = owner.ReleasedBytes();
  recorder.Start();
  const size_t afterReset = owner.Released.size();
  ASSERT_TRUE(PumpUntil([&] { return owner.Released.size() >= afterReset + 1; }, 20s));
  recorder.Close();
  EXPECT_EQ(owner.Released.size(), owner.Lent.size()) << "every lent buffer came back";

  // Through Stop and Start: the input from its start, without a gap.
  ASSERT_LE(beforeReset.size(), input.size());
  ASSERT_TRUE(std::equal(beforeReset.begin(), beforeReset.end(), input.begin()));
  // After the reset: one later stretch of the input, without a gap.
  const auto all = owner.ReleasedBytes();
  const std::vector<uint8_t> after(all.begin() + static_cast<long>(beforeReset.size()), all.end());
  ASSERT_GE(after.size(), kBuffer);
  const auto at = std::search(input.begin() + static_cast<long>(beforeReset.size()), input.end(), after.begin(),
                              after.begin() + 64);
  ASSERT_NE(at, input.end());
  ASSERT_LE(after.size(), static_cast<size_t>(input.end() - at));
  EXPECT_TRUE(std::equal(after.begin(), after.end(), at));
}

TEST_F(AlsaComponents, AMainThreadLateByNineHundredMillisecondsLosesNothing) {
  const auto input = Input(8 * 32000);  // 8 s at 8000 Hz, 16-bit, stereo
  TFRecorder recorder;
  TBufferOwner owner{4096, 40};  // lends 5 s of buffers, then declines
  owner.Attach(recorder);
  recorder.SetDevice(DeviceNamed(recorder, "Tonvale Component Device"));
  recorder.Open();
  recorder.Start();
  std::mt19937 rng(7);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int stall = 0; owner.Released.size() < 38 && std::chrono::steady_clock::now() < deadline; ++stall) {
    if (stall % 3 == 0) std::this_thread::sleep_for(900ms);  // the main thread is busy elsewhere
    PumpUntil([] { return false; }, std::chrono::milliseconds(rng() % 20));
  }
  TWaveXrunStats stats{};
  ASSERT_EQ(waveInGetXrunStats(recorder.Handle(), &stats), MMSYSERR_NOERROR);
  recorder.Close();
  EXPECT_EQ(stats.Count, 0u);
  EXPECT_EQ(owner.Released.size(), 40u);
  const auto got = owner.ReleasedBytes();
  ASSERT_EQ(got.size(), 40u * 4096);
  ASSERT_LE(got.size(), input.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()));
}

TEST_F(AlsaComponents, AFailedOpenKeepsTheDriversOwnWordsForIt) {
  TFPlayer player;
  EXPECT_EQ(player.NativeError(), "");
  player.SetDevice(DeviceNamed(player, "tonvale_broken"));
  ASSERT_GE(player.Device(), 0);
  try {
    player.Open();
    FAIL() << "opened a PCM whose slave does not exist";
  } catch (const EAudioError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(MMSYSERR_NODRIVER));
  }
  EXPECT_NE(player.NativeError().find("tonvale_broken"), std::string::npos) << player.NativeError();
  EXPECT_NE(player.NativeError().find("errno"), std::string::npos) << player.NativeError();
}

TEST_F(AlsaComponents, TheExampleRecordsPlaysAndSavesByteExactly) {
  const auto input = Input(8 * 16000);  // 8 s at 8000 Hz, 16-bit mono; the example takes 2 s and a little more
  TFRecorder recorder;
  const std::string device = std::to_string(DeviceNamed(recorder, "Tonvale Component Device"));
  const std::string wav = home.PathOf("example.wav");
  const std::string command = std::string(TONVALE_EXAMPLE_PATH) + " 2 " + wav + " " + device + " " + device +
                              " > " + home.PathOf("example.log") + " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  const auto log = testing::ReadFileBytes(home.PathOf("example.log"));
  ASSERT_EQ(WEXITSTATUS(status), 0) << std::string(log.begin(), log.end());
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  LoadWave(wav, rate, bits, channels, data);
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(channels, 1);
  ASSERT_GE(data.size(), 2u * 16000);
  ASSERT_LE(data.size(), input.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), input.begin())) << "recorded: the input file";
  EXPECT_EQ(home.ReadOutput("tonvale_comp"), data) << "played: what was recorded";
}

}  // namespace
}  // namespace tonvale
#endif
