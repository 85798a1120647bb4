// SPDX-License-Identifier: MIT
// Every component operation with each device call it makes failing in turn: the error reaches the
// caller with the device's code, the component ends closed after Close with its device released,
// and no buffer lent to the device is lost or handed back twice.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pump.h"
#include "summary.h"
#include "tonvale/audio.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

using namespace std::chrono_literals;

// Each scenario runs once without faults to record its device calls, then once more for every
// recorded call and error code with that call set to fail. A case has its own virtual driver,
// component and buffers, so none of these carry over to the next. The steps stop at the first
// exception; the component is then closed and the driver's counts are compared with the buffers
// that came back. Worker threads and open handles are checked only after the run is destroyed. A
// separate test refuses the worker its event or thread.
constexpr uint32_t kBufferSize = 1024;  // 32 ms at the default 8000 Hz, 16-bit stereo

// One run: a driver, a component and an owner that checks every hand-back.
struct TRun {
  explicit TRun(bool Recorder) {
    v->AddOutput({.Name = "Speakers"});
    v->AddInput({.Name = "Microphone", .Source = VirtualPattern({1, 2, 3, 4, 5, 6, 7})});
    if (Recorder)
      component = std::make_unique<TFRecorder>();
    else
      component = std::make_unique<TFPlayer>();
    // Every request gets a new vector, so an address stands for one loan and a second return of it
    // shows up as a failed insert into released.
    component->SetOnBufferNeeded([this](TObject*, void*& Buffer, uint32_t& Size) {
      auto& b = buffers.emplace_back(kBufferSize, uint8_t{0x55});
      Buffer = b.data();
      Size = kBufferSize;
      lent.insert(Buffer);
    });
    component->SetOnBufferReleased([this](TObject*, void* Buffer, uint32_t Size) {
      if (lent.count(Buffer) == 0) faults.push_back("a buffer that was never lent came back");
      if (!released.insert(Buffer).second) faults.push_back("a buffer came back twice");
      if (Size > kBufferSize) faults.push_back("a size larger than the buffer");
    });
  }
  // The cast is unchecked: use this only in a run built with Recorder false, and Recorder() only
  // with true.
  TFPlayer& Player() { return static_cast<TFPlayer&>(*component); }
  TFRecorder& Recorder() { return static_cast<TFRecorder&>(*component); }
  // Lets a buffer's time pass and serves the pass it causes (a worker ended by a failed pass
  // requests none: the wait is short).
  void Advance() {
    // Taken before the clock moves, so that a buffer returned during AdvanceMs counts as well. 34
    // ms is just past the 32 ms that one buffer lasts.
    const size_t before = released.size();
    v->AdvanceMs(34);
    test::PumpUntil([&] { return released.size() > before; }, 40ms);
  }

  TVirtualScope v;
  // Kept until the run ends: if a buffer were freed earlier, its address could be used again and
  // look like a double return.
  std::list<std::vector<uint8_t>> buffers;
  std::set<void*> lent, released;
  // Filled by the release callback and turned into test failures after Close.
  std::vector<std::string> faults;
  // Declared last so that it is destroyed first, while the buffers, the sets and the driver that
  // its callbacks and device calls use still exist.
  std::unique_ptr<TFWaveComponent> component;
};

struct TScenario {
  const char* Name;
  bool Recorder;
  // Run in order on one TRun, so a step relies on the state the earlier ones left.
  std::vector<std::function<void(TRun&)>> Steps;
};

// A new scenario has to succeed without faults, which the sweep asserts first, and should make the
// same device calls on each run, since a call is picked by its function and number.
const std::vector<TScenario>& Scenarios() {
  static const std::vector<TScenario> scenarios = {
      {"PlayerOpenPlayStop", false,
       {[](TRun& r) { r.Player().Open(); }, [](TRun& r) { r.Player().Play(); }, [](TRun& r) { r.Advance(); },
        [](TRun& r) { r.Advance(); }, [](TRun& r) { r.Player().Stop(); }, [](TRun& r) { r.Player().Play(); },
        [](TRun& r) { r.Player().Close(); }}},
      {"PlayerPauseResumeLoop", false,
       {[](TRun& r) { r.Player().Open(); }, [](TRun& r) { r.Player().Play(); }, [](TRun& r) { r.Player().Pause(); },
        [](TRun& r) { r.Player().Resume(); }, [](TRun& r) { r.Player().BreakLoop(); },
        [](TRun& r) { r.Player().SetActive(false); }}},
      {"PlayerPositions", false,
       {[](TRun& r) { r.Player().Open(); }, [](TRun& r) { r.Player().Play(); },
        [](TRun& r) { r.Player().PositionInBytes(); }, [](TRun& r) { r.Player().PositionInMilliSeconds(); },
        [](TRun& r) { r.Player().PositionInSamples(); }, [](TRun& r) { r.Player().PositionInTicks(); },
        [](TRun& r) { r.Player().PositionInMidiTime(); },
        [](TRun& r) {
          uint8_t a, b, c, d, e;
          r.Player().PositionInSmpte(a, b, c, d, e);
        }}},
      {"PlayerVolumePitchRate", false,
       {[](TRun& r) { r.Player().SetVolumeLeft(1000); }, [](TRun& r) { r.Player().Open(); },
        [](TRun& r) { r.Player().VolumeLeft(); }, [](TRun& r) { r.Player().SetVolumeRight(2000); },
        [](TRun& r) { r.Player().SetVolume(0x12345678); }, [](TRun& r) { r.Player().SetPitch(1.5); },
        [](TRun& r) { r.Player().Pitch(); }, [](TRun& r) { r.Player().SetPlaybackRate(0.5); },
        [](TRun& r) { r.Player().PlaybackRate(); }}},
      {"PlayerDevicesAndCapabilities", false,
       {[](TRun& r) { r.Player().DeviceCount(); }, [](TRun& r) { r.Player().DeviceName(0); },
        [](TRun& r) { r.Player().DeviceName(-1); }, [](TRun& r) { r.Player().Capabilities()->ProductName(); },
        [](TRun& r) { r.Player().Capabilities()->Formats(); }, [](TRun& r) { r.Player().Capabilities()->Supports(); },
        [](TRun& r) { r.Player().Open(); }}},
      {"RecorderStartStopStartReset", true,
       {[](TRun& r) { r.Recorder().Open(); }, [](TRun& r) { r.Recorder().Start(); }, [](TRun& r) { r.Advance(); },
        [](TRun& r) { r.Recorder().Stop(); }, [](TRun& r) { r.Recorder().Start(); }, [](TRun& r) { r.Advance(); },
        [](TRun& r) { r.Recorder().Reset(); }, [](TRun& r) { r.Recorder().Start(); },
        [](TRun& r) { r.Recorder().Close(); }}},
      {"RecorderPositionsAndCapabilities", true,
       {[](TRun& r) { r.Recorder().Capabilities()->Channels(); }, [](TRun& r) { r.Recorder().DeviceName(0); },
        [](TRun& r) { r.Recorder().Open(); }, [](TRun& r) { r.Recorder().Start(); },
        [](TRun& r) { r.Recorder().PositionInBytes(); }, [](TRun& r) { r.Recorder().PositionInSamples(); },
        [](TRun& r) {
          uint8_t a, b, c, d, e;
          r.Recorder().PositionInSmpte(a, b, c, d, e);
        },
        [](TRun& r) { r.Recorder().SetActive(false); }}},
  };
  return scenarios;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TScenario; without it a failing parameter is printed as raw bytes.
void PrintTo(const TScenario& S, std::ostream* Out) { *Out << S.Name; }

// Multiplies the runs: a scenario with 10 device calls is run 10 * 4 = 40 times besides the dry
// one.
const MMRESULT kCodes[] = {MMSYSERR_ERROR, MMSYSERR_NODRIVER, MMSYSERR_NOMEM, WAVERR_STILLPLAYING};

// Runs the steps until one raises; returns what it raised (an empty code when none did).
struct TOutcome {
  bool Raised = false;
  int32_t Code = 0;
  std::string Text;
};

TOutcome RunSteps(TRun& Run, const TScenario& S) {
  TOutcome out;
  for (const auto& step : S.Steps) {
    try {
      step(Run);
    } catch (const EAudioError& e) {
      out = {true, e.ErrorCode, e.what()};
      return out;
    } catch (const std::exception& e) {
      // -1 equals none of the injected codes, so an exception of another type fails the sweep's
      // comparison.
      out = {true, -1, e.what()};
      return out;
    }
  }
  return out;
}

std::string DeviceText(bool Recorder, MMRESULT Code) {
  return DeviceErrorText(Recorder ? waveInGetErrorTextW : waveOutGetErrorTextW, Code);
}

// Counts the cases of one test and reports them when it ends.
struct TCaseCount {
  // Reporting from the destructor also covers a test that returns early at a failure.
  ~TCaseCount() {
    test::AddToSummary("fault cases tried", Tried);
    test::AddToSummary("faults survived", Survived);
    // uint64_t is unsigned long on some platforms; the casts make the arguments match %llu.
    std::printf("fault sweep: %llu cases tried, %llu survived\n", static_cast<unsigned long long>(Tried),
                static_cast<unsigned long long>(Survived));
  }
  uint64_t Tried = 0, Survived = 0;
};

class FaultSweep : public ::testing::TestWithParam<TScenario> {};

TEST_P(FaultSweep, EveryFailingDeviceCallIsReportedAndLeavesNothingBehind) {
  const TScenario& s = GetParam();
  TCaseCount count;
  const size_t handlesBefore = testing::OpenHandleCount();
  // The calls the scenario makes when nothing fails.
  std::vector<std::string> calls;
  {
    TRun dry(s.Recorder);
    // Drops calls made while the run was set up, so that the list begins with the first step.
    dry.v->ClearCalls();
    const TOutcome ok = RunSteps(dry, s);
    ASSERT_FALSE(ok.Raised) << ok.Text;
    for (const auto& c : dry.v->Calls()) calls.push_back(c.Function);
  }
  ASSERT_FALSE(calls.empty());
  std::map<std::string, int> seen;
  for (const std::string& function : calls) {
    // Counts per function, as FailCall expects: for waveOutOpen, waveOutWrite, waveOutWrite the
    // numbers are 1, 1, 2.
    const int nth = ++seen[function];
    for (MMRESULT code : kCodes) {
      SCOPED_TRACE(function + " #" + std::to_string(nth) + " fails with " + std::to_string(code));
      ++count.Tried;
      size_t submitsDone = 0;
      {
        TRun run(s.Recorder);
        run.v->ClearCalls();
        run.v->FailCall(function, code, nth);
        const TOutcome out = RunSteps(run, s);
        // A run that raises nothing is accepted here; the checks after Close apply to it all the
        // same.
        if (out.Raised) {
          // The injected call is the only thing that fails: its code reaches the caller with the
          // device's text (capability reads carry no text: "Unknown error N.").
          EXPECT_EQ(out.Code, static_cast<int32_t>(code)) << out.Text;
          const std::string unknown = "Unknown error " + std::to_string(code) + ".";
          EXPECT_TRUE(out.Text == DeviceText(s.Recorder, code) || out.Text == unknown) << out.Text;
        }
        // Close may raise too, but only with the injected code, and the component has to end up
        // closed even then.
        try {
          run.component->Close();
        } catch (const EAudioError& e) {
          EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(code)) << e.what();
        }
        EXPECT_FALSE(run.component->Active());
        EXPECT_EQ(run.component->Handle(), 0);
        // Adding both directions lets one check serve players and recorders; the side not in use
        // adds 0.
        EXPECT_EQ(run.v->OpenCount(TWaveDirection::Output, 0) + run.v->OpenCount(TWaveDirection::Input, 0), 0u)
            << "the device handle was released";
        EXPECT_EQ(run.v->QueuedCount(TWaveDirection::Output, 0) + run.v->QueuedCount(TWaveDirection::Input, 0), 0u)
            << "no buffer is left with the device";
        const std::string submit = s.Recorder ? "waveInAddBuffer" : "waveOutWrite";
        // The count includes the call that was made to fail, whose buffer the device did not take:
        // after 3 submits with the last one failing, 2 buffers have to come back.
        submitsDone = run.v->CallCount(submit) - (function == submit ? 1 : 0);
        EXPECT_EQ(run.released.size(), submitsDone) << "every buffer the device took came back";
        for (const auto& f : run.faults) ADD_FAILURE() << f;
        // HasFailure covers the whole test, yet it works per case because the loop returns after
        // the first broken one. The faults are reported just before so that they count.
        if (!HasFailure()) ++count.Survived;
      }
      // Workers may end later than their component, so the main thread is pumped for up to 5 s
      // before the handles are compared.
      EXPECT_TRUE(test::PumpUntil([] { return testing::PendingReleasedThreads() == 0; }, 5s)) << "workers ended";
      EXPECT_EQ(testing::OpenHandleCount(), handlesBefore) << "no event left open";
      if (HasFailure()) return;  // one broken case tells enough
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The worker's own resources: no event, no thread.
TEST(FaultSweepWorker, OpenWithoutAnEventOrAThreadFailsCleanlyAndOpensLater) {
  TVirtualScope v;
  v->AddOutput({});
  v->AddInput({});
  TCaseCount count;
  for (int what = 0; what < 2; ++what)
    for (bool recorder : {false, true}) {
      SCOPED_TRACE(std::to_string(what) + (recorder ? " recorder" : " player"));
      std::unique_ptr<TFWaveComponent> c;
      if (recorder)
        c = std::make_unique<TFRecorder>();
      else
        c = std::make_unique<TFPlayer>();
      // Armed after the component is built, so that the failure strikes in Open: 0 refuses the
      // event, 1 the thread.
      if (what == 0)
        testing::FailCreateEvent(24 /* EMFILE */);
      else
        testing::FailThreadStart();
      try {
        c->Open();
        ADD_FAILURE() << "opened";
      } catch (const EAudioError& e) {
        if (what == 1) {
          // The thread case is known by its fixed text, the event case by the code given to
          // FailCreateEvent.
          EXPECT_STREQ(e.what(), "Can't create thread");
        } else {
          EXPECT_EQ(e.ErrorCode, 24);
        }
      }
      EXPECT_FALSE(c->Active());
      EXPECT_EQ(v->CallCount(recorder ? "waveInOpen" : "waveOutOpen"), 0u) << "no device opened without a worker";
      // The same component is used again: the injected failure is spent, and the failed attempt
      // must not have left it unable to open.
      c->Open();
      EXPECT_TRUE(c->Active());
      c->Close();
      // Without this, the waveOutOpen made when what is 0 would still be counted when what is 1
      // and the player expects none.
      v->ClearCalls();
      ++count.Tried;
      if (!HasFailure()) ++count.Survived;
    }
}

}  // namespace
}  // namespace tonvale
