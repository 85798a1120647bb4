// SPDX-License-Identifier: MIT
// The player and the recorder on the real ALSA driver against a real PipeWire server: a long
// recording while the main thread stalls, and the player's position against what the sink has
// actually received.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "../components/owner.h"
#include "alsa_home.h"
#include "pump.h"
#include "server_fixture.h"
#include "tonvale/audio.h"

namespace tonvale::server {
namespace {

using namespace std::chrono_literals;
using test::PumpFor;
using test::PumpUntil;
using test::TBufferOwner;
using testing::PatternBytes;
using testing::WriteFileBytes;

class AlsaServerComponents : public ServerTest {};

TEST_F(AlsaServerComponents, TwentySecondsRecordedWhileTheMainThreadStallsLoseNoSample) {
  const WAVEFORMATEX f = Pcm16(2, 48000);
  const auto data = PatternBytes(size_t{20} * f.nAvgBytesPerSec, 20);
  const std::string feed = FCurrent->PathOf("feed20.raw");
  WriteFileBytes(feed, data);

  // A recorder of the source beside ours: where the server itself loses part of the feed on a
  // busy machine (the loopback missing a cycle), it loses it for both.
  const std::string reference = FCurrent->PathOf("source20.wav");
  TChild witness = RecordSource(f.nSamplesPerSec, f.nChannels, reference);

  TFRecorder recorder;
  TBufferOwner owner{65536};  // the window's block size: two blocks are a third of a second here
  owner.Attach(recorder);
  recorder.SetDevice(WAVE_MAPPER);
  recorder.DataFormat()->SetSamplesPerSecond(f.nSamplesPerSec);
  recorder.DataFormat()->SetChannels(f.nChannels);
  recorder.Open();
  recorder.Start();
  TChild feeder = FCurrent->PlayIntoSource(feed, f.nSamplesPerSec, f.nChannels);
  ASSERT_TRUE(feeder.Started());

  // The main thread serves the completions for a while, then is busy elsewhere for up to 900 ms.
  std::mt19937 rng(20);
  int longest = 0;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (feeder.Running() && std::chrono::steady_clock::now() < deadline) {
    PumpFor(std::chrono::milliseconds(20 + rng() % 200));
    const int stall = longest < 900 && rng() % 4 == 0 ? 900 : static_cast<int>(rng() % 901);
    longest = std::max(longest, stall);
    std::this_thread::sleep_for(std::chrono::milliseconds(stall));
  }
  ASSERT_FALSE(feeder.Running()) << "aplay did not end: " << feeder.LogText();
  PumpFor(300ms);
  TWaveXrunStats xruns{};
  ASSERT_EQ(waveInGetXrunStats(recorder.Handle(), &xruns), MMSYSERR_NOERROR);
  recorder.Close();

  EXPECT_EQ(xruns.Count, 0u) << xruns.Frames << " frames lost";
  EXPECT_EQ(owner.Released.size(), owner.Lent.size()) << "every lent buffer came back";
  EXPECT_NE(witness.Stop(SIGINT), -1) << witness.LogText();
  const auto got = owner.ReleasedBytes();
  EXPECT_EQ(FedAudioVerdict(got, data, reference), "");
  RecordProperty("longest_stall_ms", longest);
  std::printf("recorded %zu bytes, longest stall %d ms, xruns %llu\n", got.size(), longest,
              static_cast<unsigned long long>(xruns.Count));
}

// Bytes of audio in a sink recording so far (after its header), or -1.
int64_t CaptureSize(const std::string& File, int64_t DataStart) {
  struct stat st {};
  if (stat(File.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size) - DataStart;
}

TEST_F(AlsaServerComponents, PlayerPositionNeverRunsAheadOfTheSinkAndEndsAtTheBytesPlayed) {
  const WAVEFORMATEX f = Pcm16(2, 48000);
  TSinkCapture sink = RecordSinkTwice(f.nSamplesPerSec, f.nChannels, "position");
  int64_t header[2];
  for (int i = 0; i < 2; ++i)
    header[i] = static_cast<int64_t>(std::filesystem::file_size(sink.File[i]) - CaptureBytes(sink.File[i]).size());

  TFPlayer player;
  TBufferOwner owner{65536};
  owner.Fill = PatternBytes(size_t{2} * f.nAvgBytesPerSec, 21);
  const uint64_t total = owner.Fill.size() / owner.BufferSize() * owner.BufferSize();
  owner.SetAvailable(static_cast<int>(total / owner.BufferSize()));
  owner.Attach(player);
  player.SetDevice(WAVE_MAPPER);
  player.DataFormat()->SetSamplesPerSecond(f.nSamplesPerSec);
  player.DataFormat()->SetChannels(f.nChannels);

  // Each sample: the player's position, then what each recording of the sink holds, read after.
  struct TSample {
    uint32_t Position;
    int64_t Sink[2];
  };
  std::vector<TSample> samples;
  player.Open();
  player.Play();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (owner.ReleasedTotal() < total && std::chrono::steady_clock::now() < deadline) {
    PumpFor(5ms);
    const uint32_t position = player.PositionInBytes();
    samples.push_back({position, {CaptureSize(sink.File[0], header[0]), CaptureSize(sink.File[1], header[1])}});
  }
  ASSERT_EQ(owner.ReleasedTotal(), total) << "the last buffer never came back";
  const uint32_t final = player.PositionInBytes();
  TWaveXrunStats xruns{};
  ASSERT_EQ(waveOutGetXrunStats(player.Handle(), &xruns), MMSYSERR_NOERROR);
  player.Close();

  EXPECT_EQ(final, total) << "after the last buffer came back the position is the bytes played";
  EXPECT_EQ(xruns.Count, 0u);
  const std::vector<uint8_t> played(owner.Fill.begin(), owner.Fill.begin() + static_cast<long>(total));
  int64_t at[2];
  EXPECT_EQ(StopAndCompare(sink, played, at), "");
  ASSERT_TRUE(at[0] >= 0 || at[1] >= 0) << "the audio never reached the sink";
  // What the sink had received when a position was read, taken from a recording once it has next
  // grown: a recorder writes what the sink took in one cycle during the next, however late within
  // it a busy machine lets it run, so the recording then holds all the sink had received but at
  // most its last cycle. Reading the recordings at once instead would count how late the
  // recorders ran. The more of the two; the last samples take what the recordings held at the end.
  int64_t ended[2];
  for (int i = 0; i < 2; ++i) ended[i] = static_cast<int64_t>(CaptureBytes(sink.File[i]).size());
  int64_t lead = INT64_MIN, lag = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    int64_t received = 0;
    for (int i = 0; i < 2; ++i) {
      if (at[i] < 0) continue;
      int64_t grown = ended[i];
      for (size_t j = k + 1; j < samples.size(); ++j)
        if (samples[j].Sink[i] != samples[k].Sink[i]) {
          grown = samples[j].Sink[i];
          break;
        }
      received = std::max(received, grown - at[i]);
    }
    received = std::min<int64_t>(received, static_cast<int64_t>(total));  // then silence again
    lead = std::max(lead, static_cast<int64_t>(samples[k].Position) - received);
    lag = std::max(lag, received - static_cast<int64_t>(samples[k].Position));
  }
  const double msPerByte = 1000.0 / f.nAvgBytesPerSec;
  RecordProperty("position_lead_ms", std::to_string(lead * msPerByte));
  RecordProperty("position_lag_ms", std::to_string(lag * msPerByte));
  std::printf("%zu samples: position at most %.1f ms ahead of the sink, at most %.1f ms behind it\n", samples.size(),
              lead * msPerByte, lag * msPerByte);
  // The cycle follows the latency the clients ask for, within the server's bounds (at most 2048
  // frames, 43 ms here): the player's period, an eighth of a second, asks for more than that. A
  // position that counted what the server or the device's buffer (four periods) still holds as
  // played would lead by more than a cycle between a cycle and the recorders' writes.
  const int64_t cycle = int64_t{2048} * f.nBlockAlign;
  EXPECT_LE(lead, cycle) << "the position ran " << lead * msPerByte << " ms ahead of what the sink had received";
}

}  // namespace
}  // namespace tonvale::server
