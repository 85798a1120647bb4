// SPDX-License-Identifier: MIT
// Many open/start/close cycles with completions landing at random moments, and long recordings
// on a free-running clock: nothing lost, nothing left behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <thread>

#include "descriptors.h"
#include "pump.h"
#include "summary.h"
#include "tonvale/audio.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

using namespace std::chrono_literals;

// The long forms run under `make soak` (TONVALE_SOAK=1).
bool Soak() {
  const char* s = std::getenv("TONVALE_SOAK");
  return s != nullptr && *s == '1';
}


// An owner whose buffers live until the end of the test, checking each hand-back.
struct TCountingOwner {
  template <typename T>
  void Attach(T& C) {
    C.SetOnBufferNeeded([this](TObject*, void*& Buffer, uint32_t& Size) {
      auto& b = Blocks.emplace_back(512);
      Buffer = b.data();
      Size = 512;
      ++Lent;
    });
    C.SetOnBufferReleased([this](TObject*, void*, uint32_t) { ++Released; });
  }
  std::deque<std::vector<uint8_t>> Blocks;
  uint64_t Lent = 0, Released = 0;
};

TEST(Stress, OpenStartCloseCyclesWithRandomTimingLeaveNothingBehind) {
  const int cycles = Soak() ? 20000 : 1500;  // half of them the player's, half the recorder's
  TVirtualScope v;
  v->AddOutput({});
  v->AddInput({.Source = VirtualPattern({9, 8, 7})});
  v->SetClockRate(20);  // completions arrive on the driver's thread at their own pace
  ASSERT_TRUE(test::PumpUntil([] { return testing::PendingReleasedThreads() == 0; }, 10s));
  const size_t handles = testing::OpenHandleCount();
  const size_t fds = test::OpenDescriptorCount();
  std::mt19937 rng(12345);
  TCountingOwner owner;
  TFPlayer player;
  TFRecorder recorder;
  owner.Attach(player);
  owner.Attach(recorder);
  for (int i = 0; i < cycles; ++i) {
    const bool record = (i & 1) != 0;
    TFWaveComponent& c = record ? static_cast<TFWaveComponent&>(recorder) : player;
    c.Open();
    if (record)
      recorder.Start();
    else
      player.Play();
    switch (rng() % 4) {
      case 0: break;                                           // close at once
      case 1: CheckSynchronize(0); break;                      // serve what is queued
      case 2: std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000)); break;
      default: test::PumpFor(std::chrono::milliseconds(rng() % 4)); break;
    }
    if (record && rng() % 3 == 0) recorder.Stop();
    c.Close();
    ASSERT_EQ(owner.Released, owner.Lent) << "cycle " << i << ": every buffer came back";
  }
  EXPECT_TRUE(test::PumpUntil([] { return testing::PendingReleasedThreads() == 0; }, 10s)) << "no worker left";
  EXPECT_EQ(testing::OpenHandleCount(), handles);
  EXPECT_EQ(test::OpenDescriptorCount(), fds);
  EXPECT_EQ(v->OpenCount(TWaveDirection::Output, 0) + v->OpenCount(TWaveDirection::Input, 0), 0u);
  test::AddToSummary("open/start/close cycles", static_cast<uint64_t>(cycles));
}

// The bytes an endless repetition of Pattern has at Offset, Count of them, equal Data.
bool RepeatsAt(const std::vector<uint8_t>& Pattern, uint64_t Offset, const uint8_t* Data, size_t Count) {
  size_t at = static_cast<size_t>(Offset % Pattern.size());
  while (Count > 0) {
    const size_t n = std::min(Count, Pattern.size() - at);
    if (std::memcmp(Data, Pattern.data() + at, n) != 0) return false;
    Data += n;
    Count -= n;
    at = 0;
  }
  return true;
}

// The device's clock, run by a thread of the test at up to Rate times real time in steps of
// StepFrames, and only while the input holds both its buffers. The driver's thread plays and
// signals as on a free clock; but a step never outruns what is queued, so a machine too busy for
// the passes to keep up slows the recording down instead of overrunning it (a free clock bursts
// after any stall of the driver's thread).
class TPacedClock {
 public:
  TPacedClock(TVirtualDriver& Driver, double Rate, uint32_t StepFrames, uint32_t FramesPerSecond)
      : FThread([this, &Driver, Rate, StepFrames, FramesPerSecond] {
          using clock = std::chrono::steady_clock;
          const auto period = std::chrono::duration_cast<clock::duration>(
              std::chrono::duration<double>(StepFrames / (Rate * FramesPerSecond)));
          auto next = clock::now();
          while (!FStop) {
            if (Driver.QueuedCount(TWaveDirection::Input, 0) < 2) {
              std::this_thread::sleep_for(std::chrono::microseconds(200));  // a pass is due
              next = clock::now();
              continue;
            }
            next = std::max(next + period, clock::now() - period);  // a late step is not made up
            std::this_thread::sleep_until(next);
            Driver.AdvanceFrames(StepFrames);
          }
        }) {}
  ~TPacedClock() {
    FStop = true;
    FThread.join();
  }
  TPacedClock(const TPacedClock&) = delete;
  TPacedClock& operator=(const TPacedClock&) = delete;

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A recording at many times real time: every byte the device made is in the store, in order, and
// survives a save and a load; the passes keep up, so nothing overran. The store is the only copy
// held: each block is compared with the source as it comes back, and the loaded file with the
// source regenerated.
TEST(NoLoss, LongRecordingAtNinetySixKilohertzIsExactThroughSaveAndLoad) {
#if defined(__SANITIZE_THREAD__)
  constexpr bool kSanitized = true;  // several times slower and larger: a shorter soak
#else
  constexpr bool kSanitized = false;
#endif
  const uint32_t seconds = Soak() ? (kSanitized ? 600 : 3600) : 60;
  const double rate = kSanitized ? 10 : 30;  // a block every 17 ms, or 6 ms, of real time at most
  constexpr uint32_t kRate = 96000, kBlock = 65536;
  constexpr uint32_t kBytesPerSecond = kRate * 4;
  std::vector<uint8_t> pattern(65537 * 3);  // longer than a block and prime to its size
  std::mt19937 rng(99);
  for (auto& b : pattern) b = static_cast<uint8_t>(rng());
  TVirtualScope v;
  v->AddInput({.Source = VirtualPattern(pattern)});

  // The store: one array lent out a block at a time, as SaveWave takes it.
  const uint64_t wanted = uint64_t{seconds} * kBytesPerSecond;
  const size_t blocks = static_cast<size_t>(wanted / kBlock) + 4;
  std::vector<uint8_t> store(blocks * kBlock);
  size_t lent = 0, back = 0;
  uint64_t total = 0;
  bool exact = true;
  TFRecorder recorder;
  recorder.DataFormat()->SetSamplesPerSecond(kRate);
  recorder.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    if (lent == blocks) return;
    Buffer = store.data() + lent++ * kBlock;
    Size = kBlock;
  });
  recorder.SetOnBufferReleased([&](TObject*, void* Buffer, uint32_t Size) {
    uint8_t* const block = static_cast<uint8_t*>(Buffer);
    if (exact && (block != store.data() + back * kBlock || !RepeatsAt(pattern, total, block, Size))) {
      exact = false;
      ADD_FAILURE() << "block " << back << " is not the source's next " << Size << " bytes";
    }
    // The recording is the store's prefix: a block that came back part-filled (only the last
    // one) moves down over the gap.
    if (block != store.data() + total) std::memmove(store.data() + total, block, Size);
    ++back;
    total += Size;
    v->ClearPlayed();  // the device's own record of what it delivered is not kept beside the store
  });
  recorder.Open();
  recorder.Start();
  {
    const TPacedClock clock(*v, rate, kBlock / 16, kRate);
    ASSERT_TRUE(test::PumpUntil([&] { return total >= wanted; }, std::chrono::seconds(seconds * 2)));
  }
  recorder.Stop();
  TWaveXrunStats xruns{};
  ASSERT_EQ(waveInGetXrunStats(recorder.Handle(), &xruns), MMSYSERR_NOERROR);
  EXPECT_EQ(recorder.PositionInBytes(), total) << "the store holds what the device delivered";
  recorder.Close();
  EXPECT_EQ(xruns.Count, 0u) << "the passes kept up: no overrun";
  test::AddToSummary("overruns at up to " + std::to_string(static_cast<int>(rate)) + "x real time", xruns.Count);
  EXPECT_EQ(back, lent) << "every block came back";
  ASSERT_TRUE(exact);

  store.resize(total);
  const std::string file = ::testing::TempDir() + "tonvale-noloss.wav";
  SaveWave(file, kRate, 16, 2, store);
  std::vector<uint8_t>().swap(store);
  uint32_t loadedRate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> loaded;
  LoadWave(file, loadedRate, bits, channels, loaded);
  std::remove(file.c_str());
  EXPECT_EQ(loadedRate, kRate);
  ASSERT_EQ(loaded.size(), total);
  EXPECT_TRUE(RepeatsAt(pattern, 0, loaded.data(), loaded.size())) << "the file holds every byte";
  test::AddToSummary("bytes compared", 2 * total);
}

}  // namespace
}  // namespace tonvale
