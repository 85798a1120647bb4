// SPDX-License-Identifier: MIT
// The player on the virtual driver with a manual clock.
#include <gtest/gtest.h>

#include <numeric>

#include "owner.h"
#include "pump.h"
#include "tonvale/audio.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

using test::PumpUntil;
using test::TBufferOwner;
using test::TReleased;

// Drives a player through opening, queueing, stopping, volume, position and failure on a virtual
// output whose clock moves only when a test advances it. The player borrows buffers from the
// owner, keeps two queued, and returns each one when the device is done with it. Play and Stop act
// within the call, while refills after finished audio need the clock advanced and then the main
// thread pumped. Tests compare three records: the owner's lent and released lists, the driver's
// call log, and its queue.
constexpr const char* kClosed = "Can't perform this operation on a closed player";

// The player keeps its default Device of -1, the mapper, which lands on output 0 here; that is why
// the queue checks ask about index 0.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v->AddOutput({.Name = "Speakers"});
    v->AddOutput({.Name = "Headphones", .Mid = 0x0123, .Pid = 256, .DriverVersion = 0x0105, .Formats = 0xFFFFFFFF,
                  .Channels = 6, .Support = 0x7F});
    owner.Attach(player);
  }
  // The event the device signals: the callback the player opened it with.
  HANDLE DeviceEvent() const { return static_cast<HANDLE>(v->Calls("waveOutOpen").back().Args[3]); }
  // Lets Ms of audio pass and serves the passes it causes.
  void Play(double Ms, size_t ExpectReleased) {
    // Advancing the clock only finishes buffers on the device; they reach the owner when the pump
    // runs the player's pass. ExpectReleased is a lower bound, so tests that need an exact count
    // assert it separately.
    v->AdvanceMs(Ms);
    EXPECT_TRUE(PumpUntil([&] { return owner.Released.size() >= ExpectReleased; }));
  }

  // The order of these members matters. They are destroyed in reverse, so the player goes first,
  // while the owner its handlers point to and the virtual driver still exist.
  TVirtualScope v;
  TBufferOwner owner{1024};  // 32 ms at the default 8000 Hz, 16-bit stereo
  TFPlayer player;
};

TEST_F(PlayerTest, NewPlayerDefaults) {
  EXPECT_EQ(player.Device(), -1);
  EXPECT_EQ(player.VolumeLeft(), -1);
  EXPECT_EQ(player.VolumeRight(), -1);
  EXPECT_FALSE(player.Active());
  EXPECT_EQ(player.Handle(), 0);
  EXPECT_EQ(player.Volume(), 0xFFFFFFFFu);
  EXPECT_EQ(player.DataFormat()->Channels(), 2);
  EXPECT_EQ(player.DataFormat()->SamplesPerSecond(), 8000u);
  EXPECT_EQ(player.DataFormat()->BitsPerSample(), 16);
  EXPECT_EQ(player.About().rfind("Version 1.4", 0), 0u);
}

TEST_F(PlayerTest, OperationsOnAClosedPlayerRaiseAndMakeNoDeviceCall) {
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"Play", [&] { player.Play(); }},
      {"Stop", [&] { player.Stop(); }},
      {"Pause", [&] { player.Pause(); }},
      {"Resume", [&] { player.Resume(); }},
      {"BreakLoop", [&] { player.BreakLoop(); }},
      {"PositionInBytes", [&] { player.PositionInBytes(); }},
      {"PositionInMilliSeconds", [&] { player.PositionInMilliSeconds(); }},
      {"PositionInSamples", [&] { player.PositionInSamples(); }},
      {"PositionInTicks", [&] { player.PositionInTicks(); }},
      {"PositionInMidiTime", [&] { player.PositionInMidiTime(); }},
      {"PositionInSmpte", [&] { uint8_t a, b, c, d, e; player.PositionInSmpte(a, b, c, d, e); }},
      {"Pitch", [&] { player.Pitch(); }},
      {"SetPitch", [&] { player.SetPitch(1.0); }},
      {"PitchValue", [&] { player.PitchValue(); }},
      {"SetPitchValue", [&] { player.SetPitchValue(65536); }},
      {"PlaybackRate", [&] { player.PlaybackRate(); }},
      {"SetPlaybackRate", [&] { player.SetPlaybackRate(1.0); }},
      {"PlaybackRateValue", [&] { player.PlaybackRateValue(); }},
      {"SetPlaybackRateValue", [&] { player.SetPlaybackRateValue(65536); }},
  };
  // The log is emptied so that the later check sees calls from these operations alone.
  v->ClearCalls();
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    try {
      op();
      ADD_FAILURE() << "no error";
    } catch (const EAudioError& e) {
      EXPECT_STREQ(e.what(), kClosed);
      // Code 0 marks a refusal by the component itself; errors from the driver carry an MMSYSERR
      // code.
      EXPECT_EQ(e.ErrorCode, 0);
    }
  }
  EXPECT_TRUE(v->Calls().empty());
  player.Close();  // nothing to do, nothing raised
  EXPECT_TRUE(v->Calls().empty());
}

TEST_F(PlayerTest, OpenOnAnOpenPlayerRaisesAndChangesNothing) {
  player.Open();
  const intptr_t handle = player.Handle();
  try {
    player.Open();
    FAIL();
  } catch (const EAudioError& e) {
    EXPECT_STREQ(e.what(), "Can't perform this operation on an opened player");
    EXPECT_EQ(e.ErrorCode, 0);
  }
  EXPECT_EQ(player.Handle(), handle);
  // One logged call shows that the second Open was refused before it reached the driver.
  EXPECT_EQ(v->CallCount("waveOutOpen"), 1u);
}

// Left and Right are stored volumes, where -1 means not set and opens at full, 65535. Opened packs
// them with right in the high 16 bits and left in the low: left 32768 with right -1 gives
// 0xFFFF8000. A stored 0 is a real volume, silence, and is not taken for unset.
struct VolumeCase {
  int32_t Left, Right;
  uint32_t Opened;
};

class PlayerOpenVolume : public PlayerTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(PlayerOpenVolume, OpenSetsTheStoredVolumes) {
  player.SetVolumeLeft(GetParam().Left);
  player.SetVolumeRight(GetParam().Right);
  EXPECT_EQ(v->CallCount("waveOutSetVolume"), 0u) << "closed: only stored";
  player.Open();
  const auto set = v->Calls("waveOutSetVolume");
  // Both channels go to the device in a single call, which is made even when neither volume was
  // set.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(set[0].Args[1]), GetParam().Opened);
  EXPECT_EQ(player.Volume(), GetParam().Opened);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PlayerOpenVolume,
                         ::testing::Values(VolumeCase{-1, -1, 0xFFFFFFFFu}, VolumeCase{32768, -1, 0xFFFF8000u},
                                           VolumeCase{-1, 16384, 0x4000FFFFu}, VolumeCase{0, 65535, 0xFFFF0000u}));

TEST_F(PlayerTest, VolumeReadsStoredWhileClosedAndTheDeviceWhileOpen) {
  player.SetVolumeLeft(1000);
  EXPECT_EQ(player.VolumeLeft(), 1000);
  EXPECT_EQ(player.VolumeRight(), -1);
  player.Open();
  v->ClearCalls();
  player.SetVolumeLeft(1000);  // present value: no call
  player.SetVolumeLeft(-1);    // stores -1, no call
  EXPECT_EQ(v->CallCount("waveOutSetVolume"), 0u);
  EXPECT_EQ(player.VolumeLeft(), 1000) << "open: the device's left volume";
  EXPECT_EQ(player.VolumeRight(), 65535);
  // The left half is taken from the device, still 1000, although the stored left is now -1.
  player.SetVolumeRight(200);
  EXPECT_EQ(player.Volume(), (200u << 16) | 1000u);
  player.SetVolume(0x12345678);  // device only
  EXPECT_EQ(player.VolumeLeft(), 0x5678);
  player.Close();
  // Once closed, the stored values answer again: the -1 and the 200 set while open, and nothing of
  // 0x12345678.
  EXPECT_EQ(player.VolumeLeft(), -1);
  EXPECT_EQ(player.VolumeRight(), 200);
  EXPECT_EQ(player.Volume(), (200u << 16) | 0xFFFFu) << "the device's volume is not remembered";
  player.SetVolume(5);  // closed: ignored
  EXPECT_EQ(player.Volume(), (200u << 16) | 0xFFFFu);
}

TEST_F(PlayerTest, PositionQueriesAnswerInTheirFormatOrZero) {
  player.Open();
  // One buffer holds 256 frames, so the 100 frames below end inside it.
  owner.SetAvailable(1);
  player.Play();
  v->AdvanceFrames(100);  // 100 frames of 4 bytes
  EXPECT_EQ(player.PositionInSamples(), 100u);
  EXPECT_EQ(player.PositionInBytes(), 400u);
  // 100 frames at 8000 Hz last 12.5 ms, and the fraction is cut off.
  EXPECT_EQ(player.PositionInMilliSeconds(), 12u);
  // Values other than zero, so that a zero afterwards must have been written by the query.
  uint8_t h = 9, m = 9, s = 9, f = 9, fps = 9;
  player.PositionInSmpte(h, m, s, f, fps);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);

  const std::vector<std::pair<const char*, std::function<uint32_t()>>> queries = {
      {"ms", [&] { return player.PositionInMilliSeconds(); }},
      {"samples", [&] { return player.PositionInSamples(); }},
      {"bytes", [&] { return player.PositionInBytes(); }},
      {"midi", [&] { return player.PositionInMidiTime(); }},
      {"ticks", [&] { return player.PositionInTicks(); }},
  };
  for (uint32_t other : {TIME_BYTES, TIME_SAMPLES}) {
    // The driver may answer a position query in another format than the one asked for. The player
    // must notice and return 0, or a byte count would pass for milliseconds.
    v->SetPositionFormat(TWaveDirection::Output, 0, other);
    for (const auto& [name, query] : queries) {
      SCOPED_TRACE(std::string(name) + " answered as " + std::to_string(other));
      const uint32_t value = query();
      const bool same = (other == TIME_BYTES && std::string(name) == "bytes") ||
                        (other == TIME_SAMPLES && std::string(name) == "samples");
      EXPECT_EQ(value, same ? (other == TIME_BYTES ? 400u : 100u) : 0u);
    }
    h = m = s = f = fps = 7;
    player.PositionInSmpte(h, m, s, f, fps);
    EXPECT_EQ(h + m + s + f + fps, 0) << "all five zero in another format";
  }
}

struct PitchCase {
  double Value;
  uint32_t Fixed;
};

// Values are 16.16 fixed point, so 1.0 is 65536 and 1.5 is 98304. The two cases divided by 65536
// are exact ties: 2.5 goes down to 2 and 3.5 up to 4, where rounding half up would give 3 for the
// first.
TEST_F(PlayerTest, PitchAndRateRoundHalfToEven) {
  player.Open();
  const PitchCase cases[] = {{1.0, 65536}, {0.5, 32768}, {2.5 / 65536, 2}, {3.5 / 65536, 4}, {1.5, 98304}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    player.SetPitch(c.Value);
    EXPECT_EQ(player.PitchValue(), c.Fixed);
    player.SetPlaybackRate(c.Value);
    EXPECT_EQ(player.PlaybackRateValue(), c.Fixed);
  }
  player.SetPitchValue(98304);
  EXPECT_DOUBLE_EQ(player.Pitch(), 1.5);
  player.SetPlaybackRateValue(98304);
  EXPECT_DOUBLE_EQ(player.PlaybackRate(), 1.5);
}

TEST_F(PlayerTest, KeepsExactlyTwoQueuedAndHandsEachBackInOrderOnceplayed) {
  owner.Fill.resize(8 * 1024);
  // The values wrap at 256, so each 1024-byte buffer carries the same bytes; the order of the
  // buffers is shown by the pointers compared below.
  std::iota(owner.Fill.begin(), owner.Fill.end(), 0);
  owner.SetAvailable(8);
  player.Open();
  player.Play();
  EXPECT_EQ(owner.Asked, 2);
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 2u);
  // Half of the first 32 ms buffer: nothing is finished, so no slot is free. The next 16 ms
  // complete it.
  Play(16, 0);
  EXPECT_EQ(owner.Asked, 2) << "nothing back yet, nothing asked";
  Play(16, 1);
  // The release is reported before the replacement is asked for, so the third request gets a wait
  // of its own.
  EXPECT_TRUE(PumpUntil([&] { return owner.Asked == 3; }));
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 2u);
  for (size_t n = 2; n <= 8; ++n) Play(32, n);
  ASSERT_EQ(owner.Released.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(owner.Released[i], (TReleased{owner.Lent[i], 1024})) << i;
  EXPECT_EQ(v->Played(0).Raw, owner.Fill);
  for (TObject* sender : owner.Senders) EXPECT_EQ(sender, &player);
}

// Stop returns the buffers before it ends, without pumping, and with their full lent size although
// the clock never moved. The device stays open, so Play can follow without another Open.
TEST_F(PlayerTest, StopHandsBothBackInSubmissionOrderAndQueuesNothing) {
  player.Open();
  player.Play();
  const int asked = owner.Asked;
  player.Stop();
  ASSERT_EQ(owner.Released.size(), 2u);
  EXPECT_EQ(owner.Released[0], (TReleased{owner.Lent[0], 1024}));
  EXPECT_EQ(owner.Released[1], (TReleased{owner.Lent[1], 1024}));
  EXPECT_EQ(owner.Asked, asked);
  EXPECT_TRUE(player.Active());
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 0u);
  player.Play();  // starts over
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 2u);
}

TEST_F(PlayerTest, DeclinedOrUnassignedBufferQueuesNothingAndGivesTheSlotBack) {
  player.Open();
  owner.SetAvailable(0);
  player.Play();
  // The first decline ends the filling; the second free slot is not asked for in the same call.
  EXPECT_EQ(owner.Asked, 1);
  EXPECT_EQ(v->CallCount("waveOutPrepareHeader"), 0u);
  owner.SetAvailable(1);
  player.Play();  // the slot was given back: the next buffer lands in it
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 1u);

  // A handler that supplies a pointer with size 0 declines too.
  TFPlayer zero;
  zero.SetOnBufferNeeded([](TObject*, void*& Buffer, uint32_t& Size) {
    // Static, so the pointer would stay valid after the handler returns; the size alone makes this
    // a decline.
    static uint8_t b[4];
    Buffer = b;
    Size = 0;
  });
  zero.Open();
  zero.Play();
  TFPlayer none;
  none.Open();
  none.Play();
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 1u);
}

TEST_F(PlayerTest, AWakeUpWithNothingDoneStillRefills) {
  player.Open();
  ASSERT_EQ(owner.Asked, 0);
  // Play was never called. Setting the device's event by hand runs a pass with no finished buffer,
  // and that pass still fills both free slots.
  SetEvent(DeviceEvent());
  EXPECT_TRUE(PumpUntil([&] { return owner.Asked == 2; }));
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 2u);
}

TEST_F(PlayerTest, WithoutAReleasedHandlerBuffersAreStillReapedAndRefilled) {
  player.SetOnBufferReleased(nullptr);
  player.Open();
  player.Play();
  for (int n = 3; n <= 5; ++n) {
    v->AdvanceMs(32);
    EXPECT_TRUE(PumpUntil([&] { return owner.Asked == n; }));
  }
  // Three buffers were finished and three unprepared by the time the fifth request was seen, so
  // reaping comes before refilling within a pass.
  EXPECT_EQ(v->CallCount("waveOutUnprepareHeader"), 3u);
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 2u);
}

TEST_F(PlayerTest, DesignModeOnlyStores) {
  // The designing state comes from the owner form. In it Active is a plain stored flag that opens
  // nothing, and Volume is composed from the stored halves: left 5 and an unset right give
  // 0xFFFF0005.
  TComponent form;
  form.SetDesigning(true);
  auto* p = new TFPlayer(&form);
  v->ClearCalls();
  p->SetActive(true);
  EXPECT_TRUE(p->Active());
  p->SetVolumeLeft(5);
  EXPECT_EQ(p->VolumeLeft(), 5);
  EXPECT_EQ(p->Volume(), 0xFFFF0005u);
  p->Close();
  delete p;
  EXPECT_TRUE(v->Calls().empty()) << "no device call in design mode, destruction included";
}

TEST_F(PlayerTest, StoredPropertiesRoundTripAndActiveOpensAtLoaded) {
  player.SetDevice(1);
  player.SetVolumeLeft(100);
  player.DataFormat()->SetSamplesPerSecond(44100);
  player.Open();
  // Taken while the player is open, because a closed one has Active at its default and would leave
  // it out.
  const TPropertyList stored = player.WriteStored();
  player.Close();
  EXPECT_EQ(stored, (TPropertyList{{"DataFormat.SamplesPerSecond", "44100"},
                                   {"Active", "True"},
                                   {"Device", "1"},
                                   {"VolumeLeft", "100"}}));
  EXPECT_TRUE(TFPlayer().WriteStored().empty()) << "defaults are not stored";

  // Active comes before Device in the stored list. Opening as soon as it is read would use the
  // wrong device, so the probe looks for a handle after each property and expects none until
  // loading is complete.
  class TLoadProbe : public TFPlayer {
   public:
    bool OpenWhileReading = false;
    bool ReadProperty(const std::string& Name, const std::string& Value) override {
      const bool r = TFPlayer::ReadProperty(Name, Value);
      if (Handle() != 0) OpenWhileReading = true;
      return r;
    }
  } loaded;
  loaded.ReadStored(stored);
  EXPECT_FALSE(loaded.OpenWhileReading);
  EXPECT_TRUE(loaded.Active());
  EXPECT_EQ(loaded.Device(), 1);
  EXPECT_EQ(loaded.VolumeLeft(), 100) << "open: the device's";
  EXPECT_EQ(loaded.DataFormat()->SamplesPerSecond(), 44100u);
  EXPECT_EQ(v->Calls("waveOutOpen").back().Args[1], 1);
}

TEST_F(PlayerTest, ARefusedOpenLeavesItClosedAndTheNextOpenReusesTheWorker) {
  // The failure is used up by one call, so the second Open below succeeds.
  v->FailCall("waveOutOpen", MMSYSERR_ALLOCATED);
  try {
    player.Open();
    FAIL();
  } catch (const EAudioError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(MMSYSERR_ALLOCATED));
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_FALSE(player.Active());
  // Refused calls are logged with their arguments too, which lets the event of the failed open be
  // compared with that of the next one.
  const HANDLE event = static_cast<HANDLE>(v->Calls("waveOutOpen").back().Args[3]);
  player.Open();
  EXPECT_EQ(DeviceEvent(), event);
}

TEST_F(PlayerTest, DeviceNamesAndCountWorkClosed) {
  EXPECT_EQ(player.DeviceCount(), 2);
  EXPECT_EQ(player.DeviceName(1), "Headphones");
  EXPECT_EQ(player.DeviceName(-1), "Virtual Mapper");
  try {
    player.DeviceName(7);
    FAIL();
  } catch (const EAudioError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(MMSYSERR_BADDEVICEID));
    EXPECT_STRNE(e.what(), "Unknown error 2.") << "the device's own text";
  }
}

// ---- failures on the way ----

TEST_F(PlayerTest, CloseAfterAFailedResetStillClosesTheDevice) {
  player.Open();
  player.Play();
  // Close must carry on past the failed reset, close the handle and return the buffers, and only
  // then raise the reset's error. Stopping at the error would leave the device taken and two
  // buffers with no way back.
  v->FailCall("waveOutReset", MMSYSERR_NODRIVER);
  try {
    player.Close();
    FAIL();
  } catch (const EAudioError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(MMSYSERR_NODRIVER));
  }
  EXPECT_FALSE(player.Active());
  EXPECT_EQ(v->OpenCount(TWaveDirection::Output, 0), 0u) << "the handle was closed";
  EXPECT_EQ(owner.Released.size(), 2u) << "the device let go of both and they came back";
  player.Open();  // the device is free again
  EXPECT_TRUE(player.Active());
}

TEST_F(PlayerTest, CloseOfAnUnpluggedDeviceEndsClosedWithEveryBufferBack) {
  v->AddOutput({.Name = "USB", .Exclusive = true});
  player.SetDevice(2);
  player.Open();
  player.Play();
  // The device disappears with two buffers queued. Close reports the error, yet the owner must get
  // both back, since it cannot reuse or free memory it still counts as lent.
  v->Unplug(TWaveDirection::Output, 2);
  EXPECT_THROW(player.Close(), EAudioError);
  EXPECT_FALSE(player.Active());
  EXPECT_EQ(owner.Released.size(), 2u);
}

// Nth picks which call of Function is refused, counted from the moment the failure is set: 1 hits
// the first buffer, with nothing queued yet, and 2 the second, with one buffer already on the
// device.
struct RefusalCase {
  const char* Function;
  int Nth;
};

class PlayerRefusedSubmit : public PlayerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PlayerRefusedSubmit, GivesTheSlotBackSoNothingQueuedIsLost) {
  owner.SetAvailable(4);
  player.Open();
  v->FailCall(GetParam().Function, MMSYSERR_NOMEM, GetParam().Nth);
  EXPECT_THROW(player.Play(), EAudioError);
  // The log counts the refused prepare as well, although it prepared nothing, so it is subtracted.
  // For a refused second write the sum is 2 prepared = 1 unprepared + 1 still queued.
  const size_t refusedPrepare = std::string(GetParam().Function) == "waveOutPrepareHeader" ? 1 : 0;
  EXPECT_EQ(v->CallCount("waveOutPrepareHeader") - refusedPrepare,
            v->CallCount("waveOutUnprepareHeader") + v->QueuedCount(TWaveDirection::Output, 0))
      << "a refused buffer is not left prepared";
  player.Play();  // fills the free slots
  EXPECT_EQ(v->QueuedCount(TWaveDirection::Output, 0), 2u);
  // Four buffers are lent in total and one is refused, which leaves three to play at 32 ms each.
  for (size_t n = 1; n <= 3; ++n) Play(32, n);
  // Every buffer the device took came back.
  EXPECT_EQ(owner.Released.size(), owner.Lent.size() - 1) << "only the refused one is not handed back";
}

INSTANTIATE_TEST_SUITE_P(Refusals, PlayerRefusedSubmit,
                         ::testing::Values(RefusalCase{"waveOutPrepareHeader", 1}, RefusalCase{"waveOutPrepareHeader", 2},
                                           RefusalCase{"waveOutWrite", 1}, RefusalCase{"waveOutWrite", 2}),
                         [](const auto& info) {
                           // Skips the seven letters of "waveOut", giving names such as Write2;
                           // test names must be unique and hold no punctuation.
                           return std::string(info.param.Function + 7) + std::to_string(info.param.Nth);
                         });

TEST_F(PlayerTest, ARefusedUnprepareStillHandsTheBufferBack) {
  player.Open();
  player.Play();
  v->FailCall("waveOutUnprepareHeader", MMSYSERR_INVALPARAM);
  // The error is raised, but the buffer whose unprepare failed has been handed back first. The
  // test leaves open whether the second returns in Stop or in Close; after Close there must be
  // exactly two, so none is reported twice.
  EXPECT_THROW(player.Stop(), EAudioError);
  ASSERT_GE(owner.Released.size(), 1u);
  EXPECT_EQ(owner.Released[0].Buffer, owner.Lent[0]);
  player.Close();
  EXPECT_EQ(owner.Released.size(), 2u);
}

TEST_F(PlayerTest, DestructorContainsAFailingClose) {
  auto* p = new TFPlayer;
  p->Open();
  // Fails until cleared, unlike FailCall. Destructors are noexcept by default, so an exception
  // leaving this one would end the process; the error from closing has to be swallowed inside.
  v->FailEveryCall("waveOutClose", MMSYSERR_ERROR);
  EXPECT_NO_THROW(delete p);
  v->ClearFailures();
}

}  // namespace
}  // namespace tonvale
