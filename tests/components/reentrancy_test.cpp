// SPDX-License-Identifier: MIT
// Handlers that call back into their component, as a toolkit program's do: a transport call
// inside OnBufferNeeded, and a nested event loop inside OnBufferReleased while Stop, Reset or
// Close hands the buffers back. On the virtual driver with a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "owner.h"
#include "pump.h"
#include "tonvale/audio.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

using test::PumpUntil;
using test::TBufferOwner;

constexpr uint32_t kBuffer = 1024;  // 32 ms at 8000 Hz, 16-bit stereo

std::vector<uint8_t> Counting(size_t Count) {
  std::vector<uint8_t> b(Count);
  for (size_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

enum class TKind { Player, Recorder };
enum class TOp { Stop, Reset, Close };

struct ReentryCase {
  TKind Kind;
  TOp Op;
};

std::string CaseName(const ReentryCase& Case) {
  const char* ops[] = {"Stop", "Reset", "Close"};
  return std::string(Case.Kind == TKind::Player ? "Player" : "Recorder") + ops[static_cast<int>(Case.Op)];
}

class Reentry : public ::testing::TestWithParam<ReentryCase> {
 protected:
  void SetUp() override {
    v->AddOutput({.Name = "Speakers"});
    v->AddInput({.Name = "Microphone", .Source = VirtualPattern(Counting(997))});
    if (GetParam().Kind == TKind::Player) {
      component = std::make_unique<TFPlayer>();
    } else {
      component = std::make_unique<TFRecorder>();
    }
    owner.Fill = Counting(64 * kBuffer);
    owner.Attach(*component);
  }
  void TearDown() override { SetWakeMainThread(nullptr); }

  TFPlayer* Player() { return dynamic_cast<TFPlayer*>(component.get()); }
  TFRecorder* Recorder() { return dynamic_cast<TFRecorder*>(component.get()); }
  TWaveDirection Direction() const {
    return GetParam().Kind == TKind::Player ? TWaveDirection::Output : TWaveDirection::Input;
  }
  void Begin() {
    if (Player() != nullptr) {
      Player()->Play();
    } else {
      Recorder()->Start();
    }
  }
  void Do() {
    switch (GetParam().Op) {
      case TOp::Stop:
        if (Player() != nullptr) {
          Player()->Stop();
        } else {
          Recorder()->Stop();
        }
        break;
      case TOp::Reset: Recorder()->Reset(); break;
      case TOp::Close: component->Close(); break;
    }
  }
  // Lets Count buffers' time pass, one at a time, serving the passes they cause.
  void Run(int Count) {
    for (int i = 0; i < Count; ++i) {
      const size_t before = owner.Released.size();
      v->AdvanceMs(32);
      EXPECT_TRUE(PumpUntil([&] { return owner.Released.size() > before; }));
    }
  }
  // Every lent buffer came back exactly once, in the order it was lent; what was played is
  // whole lent buffers in that order (none twice), and what was recorded the source without a gap.
  void ExpectEveryBufferBackOnceInOrder() {
    ASSERT_EQ(owner.Released.size(), owner.Lent.size());
    for (size_t i = 0; i < owner.Lent.size(); ++i) EXPECT_EQ(owner.Released[i].Buffer, owner.Lent[i]) << i;
    if (Player() != nullptr) {
      const std::vector<uint8_t> played = v->Played(0).Raw;
      ASSERT_EQ(played.size() % kBuffer, 0u);
      size_t next = 0;  // the first block of the fill that may still come
      for (size_t at = 0; at < played.size(); at += kBuffer) {
        size_t block = next;
        while (block < owner.Lent.size() &&
               !std::equal(played.begin() + at, played.begin() + at + kBuffer, owner.Fill.begin() + block * kBuffer))
          ++block;
        ASSERT_LT(block, owner.Lent.size()) << "played out of order at byte " << at;
        next = block + 1;
      }
    } else {
      const std::vector<uint8_t> source = Counting(997);
      const std::vector<uint8_t> got = owner.ReleasedBytes();
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], source[i % source.size()]) << "at byte " << i;
    }
    EXPECT_EQ(v->QueuedCount(Direction(), 0), 0u);
  }

  TVirtualScope v;
  TBufferOwner owner{kBuffer};
  std::unique_ptr<TFWaveComponent> component;
};

TEST_P(Reentry, ACallInsideBufferNeededLosesNoBufferAndKeepsTheOrder) {
  const TBufferNeededEvent lend = component->OnBufferNeeded();
  int calls = 0;
  component->SetOnBufferNeeded([&](TObject* Sender, void*& Buffer, uint32_t& Size) {
    if (++calls == 2) Do();
    lend(Sender, Buffer, Size);  // and lends a buffer as usual
  });
  component->Open();
  Begin();
  if (GetParam().Op != TOp::Close) {
    Begin();
    Run(6);
  }
  component->Close();
  EXPECT_EQ(v->OpenCount(Direction(), 0), 0u);
  ExpectEveryBufferBackOnceInOrder();
}

TEST_P(Reentry, ANestedEventLoopInBufferReleasedLendsNothingWhileTheBuffersGoBack) {
  const TBufferReleasedEvent release = component->OnBufferReleased();
  component->SetOnBufferReleased([&](TObject* Sender, void* Buffer, uint32_t Size) {
    release(Sender, Buffer, Size);
    CheckSynchronize();  // what a message box shown from the handler does
  });
  std::atomic<bool> queued{false};
  SetWakeMainThread([&] { queued = true; });
  component->Open();
  Begin();
  Run(2);
  // One more buffer done: its pass is queued, not yet served, when the owner steps in.
  queued = false;
  v->AdvanceMs(32);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!queued && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(queued);
  const int asked = owner.Asked;
  Do();
  EXPECT_EQ(owner.Asked, asked) << "a buffer was lent while the component handed its buffers back";
  if (GetParam().Op != TOp::Close) {
    test::PumpFor(std::chrono::milliseconds(20));
    component->Close();
  }
  EXPECT_EQ(v->OpenCount(Direction(), 0), 0u);
  ExpectEveryBufferBackOnceInOrder();
}

INSTANTIATE_TEST_SUITE_P(Handlers, Reentry,
                         ::testing::Values(ReentryCase{TKind::Player, TOp::Stop}, ReentryCase{TKind::Player, TOp::Close},
                                           ReentryCase{TKind::Recorder, TOp::Stop},
                                           ReentryCase{TKind::Recorder, TOp::Reset},
                                           ReentryCase{TKind::Recorder, TOp::Close}),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tonvale
