// Many open/start/close cycles with completions landing at random moments, and long recordings
// on a free-running clock: nothing lost, nothing left behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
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

// A recording on a clock that runs free at many times real time: every byte the device made is
// in the blocks, in order, and survives a save and a load.
TEST(NoLoss, LongRecordingAtNinetySixKilohertzIsExactThroughSaveAndLoad) {
  const uint32_t seconds = Soak() ? 3600 : 60;
  constexpr uint32_t kRate = 96000, kBlock = 65536;
  constexpr uint32_t kBytesPerSecond = kRate * 4;
  std::vector<uint8_t> pattern(65537 * 3);  // longer than a block and prime to its size
  std::mt19937 rng(99);
  for (auto& b : pattern) b = static_cast<uint8_t>(rng());
  TVirtualScope v;
  v->AddInput({.Source = VirtualPattern(pattern)});

  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<uint32_t> filled;
  uint64_t total = 0;
  size_t back = 0;
  TFRecorder recorder;
  recorder.DataFormat()->SetSamplesPerSecond(kRate);
  recorder.SetOnBufferNeeded([&](TObject*, void*& Buffer, uint32_t& Size) {
    blocks.push_back(std::make_unique<uint8_t[]>(kBlock));
    filled.push_back(0);
    Buffer = blocks.back().get();
    Size = kBlock;
  });
  recorder.SetOnBufferReleased([&](TObject*, void*, uint32_t Size) {
    filled[back++] = Size;
    total += Size;
  });
  const uint64_t wanted = uint64_t{seconds} * kBytesPerSecond;
  recorder.Open();
  recorder.Start();
  v->SetClockRate(Soak() ? 30 : 10);  // a block every 17 ms of real time here, 6 ms in the soak
  ASSERT_TRUE(test::PumpUntil([&] { return total >= wanted; }, std::chrono::seconds(seconds)));
  TWaveXrunStats xruns{};
  ASSERT_EQ(waveInGetXrunStats(recorder.Handle(), &xruns), MMSYSERR_NOERROR);
  recorder.Close();
  v->SetClockRate(0);
  // Time that passes on the free clock while no buffer is queued is an overrun; the source is not
  // consumed meanwhile, so the bytes below stay exact either way. Whether the passes keep up
  // depends on the machine's load: the soak asks it of a quiet machine.
  if (Soak()) {
    EXPECT_EQ(xruns.Count, 0u) << "the passes kept up: no overrun";
  }
  test::AddToSummary("overruns at " + std::to_string(Soak() ? 30 : 10) + "x real time", xruns.Count);
  EXPECT_EQ(back, blocks.size()) << "every block came back";

  std::vector<uint8_t> data;
  data.reserve(total);
  for (size_t i = 0; i < blocks.size(); ++i) data.insert(data.end(), blocks[i].get(), blocks[i].get() + filled[i]);
  blocks.clear();
  ASSERT_EQ(data.size(), total);
  ASSERT_EQ(data.size(), v->Recorded(0).size()) << "the blocks hold what the device delivered";
  for (uint64_t i = 0; i < data.size(); ++i)
    if (data[i] != pattern[i % pattern.size()]) FAIL() << "byte " << i << " differs";

  const std::string file = ::testing::TempDir() + "tonvale-noloss.wav";
  SaveWave(file, kRate, 16, 2, data);
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> loaded;
  LoadWave(file, rate, bits, channels, loaded);
  std::remove(file.c_str());
  EXPECT_EQ(rate, kRate);
  EXPECT_TRUE(loaded == data) << "the file holds every byte";
  test::AddToSummary("bytes compared", 2 * data.size());
}

}  // namespace
}  // namespace tonvale
