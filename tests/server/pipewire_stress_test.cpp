// SPDX-License-Identifier: MIT
// The PipeWire driver when the program or the machine is slow: a main thread that stalls for up
// to 900 ms loses no recorded byte, and on a machine running two busy loops per core neither 20 s
// played nor 20 s recorded loses anything. Where the server itself drops a cycle (its own
// recorder shows it), ours is judged by what the server passed on.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <deque>
#include <random>
#include <thread>

#include "alsa_home.h"
#include "server_fixture.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;
using testing::WriteFileBytes;

constexpr uint32_t kSeconds = 20;

class PipeWireStress : public ServerTest {
 protected:
  PipeWireStress() { FDriverName = "pipewire"; }
  void TearDown() override {
    for (TChild& b : FBusy) b.Stop(SIGKILL);
    ServerTest::TearDown();
  }

  // Two busy loops per core, until the test ends.
  void LoadTheMachine() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's slowdown under two busy loops per core is no machine a user has: the "
                    "normal build runs this";
#endif
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < 2 * cores; ++i)
      FBusy.emplace_back(std::vector<std::string>{"sh", "-c", "while :; do :; done"}, FCurrent->PathOf("busy.log"));
  }

  // Records kSeconds fed into the source through buffers of 100 ms; between two looks at the
  // buffers the main thread does nothing for Stall() ms. "" when the buffers hold the feed.
  std::string RecordWhile(const std::function<uint32_t()>& Stall) {
    const WAVEFORMATEX f = Pcm16(2, 48000);
    const auto data = PatternBytes(size_t{f.nAvgBytesPerSec} * kSeconds, 4242);
    const std::string feed = FCurrent->PathOf("feed.raw");
    WriteFileBytes(feed, data);
    const std::string reference = FCurrent->PathOf("source.wav");
    TChild witness = RecordSource(f.nSamplesPerSec, f.nChannels, reference);
    HWAVEIN in = OpenIn(0, f);
    if (in == 0) return "no device";
    TRecordLoop loop;
    if (!StartRecordLoop(loop, in, 8, f.nAvgBytesPerSec / 10)) return "the device refused its buffers";
    std::vector<uint8_t>& got = loop.Got;
    auto collect = [&] { loop.Collect(); };
    TChild feeder = FCurrent->PlayIntoSource(feed, f.nSamplesPerSec, f.nChannels);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds + 20);
    while (feeder.Running() && std::chrono::steady_clock::now() < until) {
      collect();
      std::this_thread::sleep_for(std::chrono::milliseconds(Stall()));
    }
    WaitUntil([&] { collect(); return false; }, std::chrono::milliseconds(500));
    waveInStop(in);
    collect();
    TWaveXrunStats xruns;
    waveInGetXrunStats(in, &xruns);
    waveInReset(in);
    witness.Stop(SIGINT);
    std::string verdict = FedAudioVerdict(got, data, reference);
    if (xruns.Count != 0) verdict += " " + std::to_string(xruns.Count) + " overruns";
    return verdict;
  }

  std::vector<TChild> FBusy;
};

TEST_F(PipeWireStress, AMainThreadLateByUpTo900MsLosesNoRecordedByte) {
  std::mt19937 random(20261221);
  std::uniform_int_distribution<uint32_t> ms(0, 900);
  EXPECT_EQ(RecordWhile([&] { return ms(random); }), "");
}

TEST_F(PipeWireStress, RecordingOnABusyMachineLosesNothing) {
  LoadTheMachine();
  if (IsSkipped()) return;
  EXPECT_EQ(RecordWhile([] { return 20u; }), "");
}

TEST_F(PipeWireStress, PlaybackOnABusyMachineLosesNothing) {
  const WAVEFORMATEX f = Pcm16(2, 48000);
  const auto data = PatternBytes(size_t{f.nAvgBytesPerSec} * kSeconds, 77);
  LoadTheMachine();
  if (IsSkipped()) return;
  TSinkCapture sink = RecordSinkTwice(f.nSamplesPerSec, f.nChannels, "loaded");
  HWAVEOUT out = OpenOut(0, f);
  ASSERT_NE(out, 0);
  // The owner keeps eight buffers of 100 ms queued, as a player does.
  const uint32_t chunk = f.nAvgBytesPerSec / 10;
  std::deque<WAVEHDR*> queued;
  size_t next = 0;
  auto feed = [&] {
    while (!queued.empty() && Done(queued.front())) queued.pop_front();
    while (queued.size() < 8 && next < data.size()) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, data.size() - next));
      queued.push_back(Header(out, data.data() + next, n));
      ASSERT_EQ(waveOutWrite(out, queued.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      next += n;
    }
  };
  ASSERT_TRUE(WaitUntil([&] { feed(); return next == data.size() && queued.empty(); },
                        std::chrono::seconds(kSeconds + 20)))
      << "playback never ended";
  TWaveXrunStats xruns;
  ASSERT_EQ(waveOutGetXrunStats(out, &xruns), MMSYSERR_NOERROR);
  EXPECT_EQ(xruns.Count, 0u) << xruns.Frames << " frames of silence";
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(StopAndCheckCoverage(sink, data, f.nBlockAlign), "");
}

}  // namespace
}  // namespace tonvale::server
