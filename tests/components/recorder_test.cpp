// SPDX-License-Identifier: MIT
// The recorder on the virtual driver with a manual clock.
#include <gtest/gtest.h>

#include "owner.h"
#include "pump.h"
#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

using test::PumpUntil;
using test::TBufferOwner;
using test::TReleased;

// These tests drive a recorder on a virtual input whose clock moves only when a test advances it,
// and compare what comes back with what the input played. The source bytes follow a pattern that
// shifts by one every 251 bytes, so consecutive buffers differ: the first starts with 0, the
// second, at byte 1024, with 4. The recorder asks the owner for buffers, queues them on the device
// and hands them back with the number of bytes filled. Advancing the clock only completes buffers;
// a test must also pump before the recorder releases and refills them, except where Stop, Reset,
// Close or destruction hands them back directly.
std::vector<uint8_t> Counting(size_t Count) {
  std::vector<uint8_t> b(Count);
  for (size_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input = Counting(64 * 1024);
    v->AddInput({.Name = "Microphone", .Source = VirtualBytes(input)});
    owner.Attach(recorder);
  }
  // Lets Ms of audio pass and serves the passes until Released buffers are back.
  // One buffer's time at a time, so the passes refill before the device runs dry.
  void Record(double Ms, size_t Released) {
    // Record(106, 3) advances 32, 32, 32 and then 10 ms. Only the full steps wait for a release,
    // because a shorter last step need not complete a buffer. Released is the total since the test
    // began, not the number added by this call.
    for (; Ms > 0; Ms -= 32) {
      const size_t before = owner.Released.size();
      v->AdvanceMs(std::min(Ms, 32.0));
      if (Ms >= 32) {
        EXPECT_TRUE(PumpUntil([&] { return owner.Released.size() > before; }));
      }
    }
    EXPECT_TRUE(PumpUntil([&] { return owner.Released.size() >= Released; }));
  }
  // N must not exceed the 64 KiB of input, or the range runs past its end. The longest recording
  // here takes 10 KiB.
  std::vector<uint8_t> Prefix(size_t N) const { return {input.begin(), input.begin() + N}; }

  // Members are destroyed in reverse order, so the recorder goes first, while the owner that
  // receives its buffers and the virtual driver still exist. Keep the recorder last.
  TVirtualScope v;
  std::vector<uint8_t> input;
  TBufferOwner owner{1024};  // 32 ms at 8000 Hz, 16-bit stereo
  TFRecorder recorder;
};

TEST_F(RecorderTest, ClosedAndOpenedMisuseRaiseTheRecorderMessages) {
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"Start", [&] { recorder.Start(); }},
      {"Stop", [&] { recorder.Stop(); }},
      {"Reset", [&] { recorder.Reset(); }},
      {"PositionInBytes", [&] { recorder.PositionInBytes(); }},
      {"PositionInMilliSeconds", [&] { recorder.PositionInMilliSeconds(); }},
      {"PositionInSamples", [&] { recorder.PositionInSamples(); }},
      {"PositionInTicks", [&] { recorder.PositionInTicks(); }},
      {"PositionInMidiTime", [&] { recorder.PositionInMidiTime(); }},
      {"PositionInSmpte", [&] { uint8_t a, b, c, d, e; recorder.PositionInSmpte(a, b, c, d, e); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    try {
      op();
      // Unlike FAIL, this does not leave the test, so the remaining operations are still tried.
      ADD_FAILURE();
    } catch (const EAudioError& e) {
      EXPECT_STREQ(e.what(), "Can't perform this operation on a closed recorder");
      // Zero because the component refuses the call itself; no driver error is behind it.
      EXPECT_EQ(e.ErrorCode, 0);
    }
  }
  recorder.Open();
  try {
    recorder.Open();
    FAIL();
  } catch (const EAudioError& e) {
    EXPECT_STREQ(e.what(), "Can't perform this operation on an opened recorder");
  }
  EXPECT_EQ(v->CallCount("waveInSetVolume"), 0u);
  EXPECT_EQ(v->CallCount("waveInStart"), 0u) << "Open neither starts nor queues";
  EXPECT_EQ(owner.Asked, 0);
}

TEST_F(RecorderTest, RecordsTheSourceExactlyIntoTheLentBuffers) {
  recorder.Open();
  recorder.Start();
  EXPECT_EQ(owner.Asked, 2);
  // Each of the two buffers takes a prepare and an add call, four in all, which puts waveInStart
  // fifth from the end.
  EXPECT_EQ(v->Calls()[v->Calls().size() - 5].Function, "waveInStart") << "input starts before the first buffer";
  Record(32 * 10, 10);
  recorder.Close();
  EXPECT_EQ(owner.ReleasedBytes(), Prefix(owner.ReleasedTotal()));
  EXPECT_EQ(owner.ReleasedTotal(), 10u * 1024) << "the two left queued came back empty";
  EXPECT_EQ(owner.Released.size(), 12u);
  EXPECT_EQ(owner.Released[10].Size, 0u);
  EXPECT_EQ(owner.Released[11].Size, 0u);
}

TEST_F(RecorderTest, ResetReturnsFullPartialAndUnbegunBuffersInQueueOrder) {
  owner.SetAvailable(3);
  recorder.Open();
  recorder.Start();
  Record(32, 1);  // first full; the second is now being filled
  // The refill must be queued before the clock moves on, so that a third, unbegun buffer exists
  // for Reset to return.
  ASSERT_TRUE(PumpUntil([&] { return owner.Asked == 3; }));
  // 100 frames of 4 bytes put 400 bytes in the second buffer; with the first, full one that makes
  // the 1424 bytes checked below.
  v->AdvanceFrames(100);
  recorder.Reset();
  ASSERT_EQ(owner.Released.size(), 3u);
  EXPECT_EQ(owner.Released[0], (TReleased{owner.Lent[0], 1024}));
  EXPECT_EQ(owner.Released[1], (TReleased{owner.Lent[1], 400}));
  EXPECT_EQ(owner.Released[2], (TReleased{owner.Lent[2], 0}));
  EXPECT_EQ(owner.ReleasedBytes(), Prefix(1424));
  EXPECT_TRUE(recorder.Active());
}

TEST_F(RecorderTest, StopKeepsUnbegunBuffersWithTheDeviceUntilTheyAreFilled) {
  recorder.Open();
  recorder.Start();
  v->AdvanceFrames(64);  // a quarter of the first buffer
  recorder.Stop();
  ASSERT_EQ(owner.Released.size(), 1u);
  EXPECT_EQ(owner.Released[0], (TReleased{owner.Lent[0], 256}));
  // The unbegun buffer stays the device's: never asked for, prepared or handed back again. The
  // late pass of the stop fills the free slot only, and the stopped device holds both.
  EXPECT_TRUE(PumpUntil([&] { return owner.Asked == 3; }));
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Input, 0), 2u);
  // Two prepares come from Start and one from the refill. A fourth would mean the kept buffer had
  // been prepared again.
  EXPECT_EQ(v->CallCount("waveInPrepareHeader"), 3u);
  EXPECT_EQ(owner.Released.size(), 1u);

  recorder.Start();  // nothing free to top up
  EXPECT_EQ(owner.Asked, 3);
  // One buffer was already released by Stop, so two more full ones bring the total to 3.
  Record(32 * 2, 3);
  EXPECT_EQ(owner.Released[1], (TReleased{owner.Lent[1], 1024}));
  EXPECT_EQ(owner.Released[2], (TReleased{owner.Lent[2], 1024}));
  recorder.Stop();
  recorder.Start();
  v->AdvanceFrames(10);
  recorder.Close();
  // Through Stop, Start, Stop, Start and Close: the source without a gap.
  EXPECT_EQ(owner.ReleasedBytes(), Prefix(owner.ReleasedTotal()));
  EXPECT_EQ(owner.Released.size(), owner.Lent.size());
}

TEST_F(RecorderTest, CloseHandsBackEverythingAndTheSizesAddUpToTheBytesCaptured) {
  recorder.Open();
  recorder.Start();
  // 106 ms are 848 frames or 3392 bytes: three full buffers and 320 bytes in the fourth, which
  // only Close hands back.
  Record(32 * 3 + 10, 3);
  recorder.Close();
  EXPECT_EQ(owner.Released.size(), owner.Lent.size());
  EXPECT_EQ(owner.ReleasedTotal(), v->Recorded(0).size());
  EXPECT_EQ(owner.ReleasedBytes(), v->Recorded(0));
}

TEST_F(RecorderTest, XrunStatsAreTheOpenDevicesOverrunsAndZeroWhileClosed) {
  EXPECT_EQ(recorder.XrunStats().Count, 0u);
  recorder.Open();
  recorder.Start();
  const size_t lent = owner.Lent.size();
  // The buffers hold 64 ms: the next ones come 36 ms late, an overrun of 288 frames.
  v->AdvanceMs(100);
  ASSERT_TRUE(PumpUntil([&] { return owner.Lent.size() > lent; }));
  const TWaveXrunStats stats = recorder.XrunStats();
  TWaveXrunStats device{};
  ASSERT_EQ(waveInGetXrunStats(recorder.Handle(), &device), MMSYSERR_NOERROR);
  EXPECT_EQ(stats.Count, 1u);
  EXPECT_EQ(stats.Frames, 288u);
  EXPECT_EQ(device.Count, stats.Count);
  EXPECT_EQ(device.Frames, stats.Frames);
  recorder.Close();
  EXPECT_EQ(recorder.XrunStats().Count, 0u);
  EXPECT_EQ(recorder.XrunStats().Frames, 0u);
}

TEST_F(RecorderTest, StartWithoutHandlersStartsInputAndQueuesNothing) {
  TFRecorder bare;
  bare.Open();
  bare.Start();
  EXPECT_EQ(v->CallCount("waveInStart"), 1u);
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Input, 0), 0u);
  owner.SetAvailable(0);
  recorder.Open();
  recorder.Start();
  // One refusal ends the asking; the second slot is not tried.
  EXPECT_EQ(owner.Asked, 1);
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Input, 0), 0u);
}

TEST_F(RecorderTest, DestroyingARecordingRecorderHandsBackItsBuffersFirst) {
  auto* r = new TFRecorder;
  owner.Attach(*r);
  r->Open();
  r->Start();
  v->AdvanceFrames(10);
  delete r;
  ASSERT_EQ(owner.Released.size(), 2u);
  // 10 frames of 4 bytes, held by the first buffer when the recorder is deleted.
  EXPECT_EQ(owner.Released[0].Size, 40u);
  EXPECT_EQ(v->OpenCount(TWaveDirection::Input, 0), 0u);
}

TEST_F(RecorderTest, DeviceAndFormatWrittenWhileOpenWaitForTheNextOpen) {
  v->AddInput({.Name = "Line In"});
  recorder.Open();
  recorder.SetDevice(1);
  recorder.DataFormat()->SetChannels(1);
  EXPECT_EQ(v->OpenCount(TWaveDirection::Input, 0), 1u);
  recorder.Close();
  recorder.Open();
  EXPECT_EQ(v->OpenCount(TWaveDirection::Input, 1), 1u);
  EXPECT_EQ(recorder.DeviceCount(), 2);
  EXPECT_EQ(recorder.DeviceName(1), "Line In");
  EXPECT_THROW(recorder.DeviceName(5), EAudioError);
}

TEST_F(RecorderTest, DesignModeAndLoadingOnlyStoreActive) {
  TComponent form;
  form.SetDesigning(true);
  auto* r = new TFRecorder(&form);
  // Clears whatever construction called, so the empty list below covers setting Active, Close and
  // the delete.
  v->ClearCalls();
  r->SetActive(true);
  EXPECT_TRUE(r->Active());
  r->Close();
  delete r;
  EXPECT_TRUE(v->Calls().empty());

  TFRecorder loaded;
  loaded.ReadStored({{"Device", "0"}, {"Active", "True"}, {"DataFormat.Channels", "1"}});
  EXPECT_TRUE(loaded.Active());
  EXPECT_EQ(loaded.DataFormat()->Channels(), 1);
  // Design mode made no driver calls, so this open comes from ReadStored: a stored Active of True
  // opens the stored device.
  EXPECT_EQ(v->Calls("waveInOpen").back().Args[1], 0);
  EXPECT_THROW(TFRecorder().ReadStored({{"Device", "zero"}}), EReadError);
}

// ---- failures on the way ----

TEST_F(RecorderTest, CloseAfterAFailedResetStillClosesAndLosesNoRecordedByte) {
  recorder.Open();
  recorder.Start();
  // 1200 bytes: one full buffer and 176 bytes in the second. Nothing is pumped, so both are still
  // to be returned when Close meets the failed reset.
  v->AdvanceFrames(300);
  v->FailCall("waveInReset", MMSYSERR_ERROR);
  EXPECT_THROW(recorder.Close(), EAudioError);
  EXPECT_FALSE(recorder.Active());
  EXPECT_EQ(v->OpenCount(TWaveDirection::Input, 0), 0u);
  EXPECT_EQ(owner.Released.size(), 2u);
  EXPECT_EQ(owner.ReleasedBytes(), v->Recorded(0));
}

TEST_F(RecorderTest, UnpluggedWhileRecordingEndsWithWhatTheBuffersHold) {
  recorder.Open();
  recorder.Start();
  v->AdvanceFrames(300);
  ASSERT_TRUE(PumpUntil([&] { return owner.Released.size() == 1; }));
  v->Unplug(TWaveDirection::Input, 0);
  // The result is ignored on purpose: buffers not released by then may still come back through
  // Close, and the totals are checked after it.
  PumpUntil([&] { return owner.Released.size() >= 3; }, std::chrono::milliseconds(500));
  // Close may succeed or raise on the lost device; if it raises, the code must be the driver's,
  // and the recorder must end up closed either way.
  try {
    recorder.Close();
  } catch (const EAudioError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(MMSYSERR_NODRIVER));
  }
  EXPECT_FALSE(recorder.Active());
  EXPECT_EQ(owner.ReleasedTotal(), 1200u);
  EXPECT_EQ(owner.ReleasedBytes(), Prefix(1200));
  // Every buffer the device took came back; the refill the lost device refused was never its.
  EXPECT_EQ(owner.Released.size(), owner.Lent.size() - 1);
}

class RecorderRefusedSubmit : public RecorderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecorderRefusedSubmit, GivesTheSlotBackAndTheBufferBehindItIsNotLost) {
  recorder.Open();
  v->FailCall(GetParam(), MMSYSERR_NOMEM, 1);
  EXPECT_THROW(recorder.Start(), EAudioError);
  // The first submit is the one refused, and Start gives up there, so nothing is queued. The
  // refused buffer was lent but is not reported as released, hence the difference of one at the
  // end.
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Input, 0), 0u);
  recorder.Start();  // both slots are free again
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Input, 0), 2u);
  Record(32 * 4, 4);
  recorder.Close();
  EXPECT_EQ(owner.Released.size(), owner.Lent.size() - 1) << "all but the refused one";
  EXPECT_EQ(owner.ReleasedBytes(), Prefix(owner.ReleasedTotal()));
}

// Skipping the six letters of "waveIn" names the cases PrepareHeader and AddBuffer.
INSTANTIATE_TEST_SUITE_P(Refusals, RecorderRefusedSubmit,
                         ::testing::Values("waveInPrepareHeader", "waveInAddBuffer"),
                         [](const auto& info) { return std::string(info.param + 6); });

TEST_F(RecorderTest, ARefusedUnprepareInAPassStillHandsTheBufferBack) {
  recorder.Open();
  recorder.Start();
  v->FailCall("waveInUnprepareHeader", MMSYSERR_INVALHANDLE);
  Record(32, 1);  // the pass raises after the hand-back, which ends the worker
  EXPECT_EQ(owner.Released[0], (TReleased{owner.Lent[0], 1024}));
  recorder.Close();
  // The full buffer and the empty one Close returned; the failed pass lent no refill.
  EXPECT_EQ(owner.Released.size(), 2u);
  EXPECT_EQ(owner.ReleasedBytes(), Prefix(owner.ReleasedTotal()));
}

}  // namespace
}  // namespace tonvale
