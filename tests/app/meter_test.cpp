// SPDX-License-Identifier: MIT
// The level meter and the clock: levels of known signals, the meter's fall, hold and clip, what
// the window's meter follows, and the timer that sleeps while the window is idle.
#include <cmath>
#include <cstring>

#include "levels.h"
#include "toolkit/level_meter.h"
#include "window_fixture.h"

namespace tonvale::test {
namespace {

// Interleaved 16-bit frames: Left(i) and Right(i) as fractions of full scale.
std::vector<uint8_t> Frames16(size_t Count, const std::function<double(size_t)>& Left,
                              const std::function<double(size_t)>& Right) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < Count; ++i) {
    for (double v : {Left(i), Right(i)}) {
      // A value of 1.0 scales to 32768, one more than int16_t can hold, so the clamp brings it to
      // 32767; -1.0 fits exactly as -32768. The two pushes below store the low byte first, which
      // makes four bytes a frame.
      const auto s = static_cast<int16_t>(std::clamp(std::lround(v * 32768), -32768l, 32767l));
      out.push_back(static_cast<uint8_t>(s & 0xFF));
      out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  return out;
}

// The same as 32-bit float frames.
std::vector<uint8_t> FramesFloat(size_t Count, const std::function<double(size_t)>& Left,
                                 const std::function<double(size_t)>& Right) {
  std::vector<uint8_t> out(Count * 8);
  for (size_t i = 0; i < Count; ++i) {
    const float v[2] = {static_cast<float>(Left(i)), static_cast<float>(Right(i))};
    std::memcpy(&out[i * 8], v, 8);
  }
  return out;
}

double Square(size_t I) { return I % 2 ? 1.0 : -1.0; }
// One period takes 80 samples, so 800 frames hold ten. The sample nearest a crest misses it by at
// most half a step, about 0.04 radians, which costs less than 0.01 dB; the peak therefore reads as
// 20 * log10(0.5) = -6.02 well within the tolerance of 0.05.
double HalfSine(size_t I) { return 0.5 * std::sin(I * 2 * M_PI / 80 + 0.3); }
double Silence(size_t) { return 0; }

TEST(Levels, KnownSignalsGiveTheirPeakInDecibelsAndClipAtFullScale) {
  const struct {
    const char* Name;
    std::function<double(size_t)> Left, Right;
    uint32_t Volume;
    float LeftDb, RightDb;  // -1000: silence
    bool LeftClip, RightClip;
  } cases[] = {
      {"FullScaleSquare", Square, Square, 0xFFFFFFFF, 0, 0, true, true},
      {"SineAtMinus6", HalfSine, HalfSine, 0xFFFFFFFF, -6.02f, -6.02f, false, false},
      {"Silence", Silence, Silence, 0xFFFFFFFF, -1000, -1000, false, false},
      {"LeftChannelOnly", Square, Silence, 0xFFFFFFFF, 0, -1000, true, false},
      {"SquareAtHalfVolumeOnTheRight", Square, Square, 0x8000FFFF, 0, -6.02f, true, false},
  };
  for (const auto& c : cases) for (bool isFloat : {false, true}) {
    SCOPED_TRACE(std::string(c.Name) + (isFloat ? ", float" : ", 16 bits"));
    const std::vector<uint8_t> data = isFloat ? FramesFloat(800, c.Left, c.Right) : Frames16(800, c.Left, c.Right);
    const std::vector<TChannelPeak> peaks = PeakLevels(data.data(), 800, isFloat ? 32 : 16, 2, c.Volume, isFloat);
    ASSERT_EQ(peaks.size(), 2u);
    const float expected[] = {c.LeftDb, c.RightDb};
    const bool clip[] = {c.LeftClip, c.RightClip};
    for (int ch = 0; ch < 2; ++ch) {
      const float db = PeakDecibels(peaks[ch].Peak);
      if (expected[ch] == -1000) {
        EXPECT_TRUE(std::isinf(db) && db < 0) << db;
      } else {
        EXPECT_NEAR(db, expected[ch], 0.05) << "channel " << ch;
      }
      EXPECT_EQ(peaks[ch].Clipped, clip[ch]) << "channel " << ch;
    }
  }
  const uint8_t eight[] = {128, 255, 0, 192};  // mono 8-bit: silence, top, bottom, half
  const std::vector<TChannelPeak> mono = PeakLevels(eight, 4, 8, 1);
  ASSERT_EQ(mono.size(), 1u);
  EXPECT_FLOAT_EQ(mono[0].Peak, 1.0f);
  EXPECT_TRUE(mono[0].Clipped);
  EXPECT_NEAR(PeakDecibels(PeakLevels(eight + 3, 1, 8, 1)[0].Peak), -5.96, 0.05);
}

TEST(LevelMeter, FallsTwentyDecibelsASecondHoldsItsPeakAndShowsAClip) {
  toolkit::TLevelMeter meter;
  EXPECT_EQ(meter.focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(meter.Empty());
  // The third argument is the time in seconds, so the test sets the pace itself without waiting. A
  // peak of 1.0 is 0 dB; a peak of 0 has no finite level and is shown at kFloor.
  meter.Update({1.0f, 0.0f}, {true, false}, 10.0, "0:01.0");
  EXPECT_FLOAT_EQ(meter.Level(0), 0);
  EXPECT_FLOAT_EQ(meter.Level(1), toolkit::TLevelMeter::kFloor);
  EXPECT_TRUE(meter.ClipShown(0));
  EXPECT_FALSE(meter.ClipShown(1));
  meter.Update({0.0f, 0.1f}, {false, false}, 10.5, "0:01.5");
  EXPECT_FLOAT_EQ(meter.Level(0), -10) << "half a second of fall";
  EXPECT_FLOAT_EQ(meter.Held(0), 0) << "the peak is held";
  // A louder peak is taken at once, with no gradual rise: 20 * log10(0.1) = -20 dB.
  EXPECT_FLOAT_EQ(meter.Level(1), -20);
  EXPECT_TRUE(meter.ClipShown(0));
  EXPECT_EQ(meter.Clock(), "0:01.5");
  // Three more seconds at 20 dB a second lead from -10 to -70, and by then the bar has to rest at
  // kFloor. The held peak and the clip date from 10.0, so 3.5 seconds must be enough to end both.
  meter.Update({0.0f, 0.0f}, {false, false}, 13.5, "0:04.5");
  EXPECT_FLOAT_EQ(meter.Level(0), toolkit::TLevelMeter::kFloor);
  EXPECT_FLOAT_EQ(meter.Held(0), toolkit::TLevelMeter::kFloor) << "the hold has ended";
  EXPECT_FALSE(meter.ClipShown(0));
  meter.Clear();
  EXPECT_TRUE(meter.Empty());
  EXPECT_EQ(meter.Clock(), "");
}

class Meter : public WindowTest {
 protected:
  void SetUp() override {
    // A square at half scale on the left, silence on the right.
    v->AddInput({.Name = "Mic", .Source = VirtualPattern(Frames16(80, [](size_t i) { return i % 2 ? 0.5 : -0.5; }, Silence))});
    v->AddOutput({.Name = "Speakers"});
    Create();
  }
};

TEST_F(Meter, FollowsTheInputWhileRecordingTheOutputWhilePlayingAndIsEmptyWhenIdle) {
  Tick();
  EXPECT_TRUE(form->LevelMeter->Empty());
  EXPECT_EQ(form->LevelMeter->Clock(), "");
  Click(form->ButtonRecord);
  RecordBytes(3 * BlockSize, 4);
  Tick();
  ASSERT_FALSE(form->LevelMeter->Empty());
  EXPECT_NEAR(form->LevelMeter->Level(0), -6.02, 0.05);
  EXPECT_FLOAT_EQ(form->LevelMeter->Level(1), toolkit::TLevelMeter::kFloor);
  EXPECT_EQ(form->LevelMeter->Clock(), "0:06.1") << "3 x 16384 frames at 8000 Hz";
  Click(form->ButtonStop);
  Tick();
  EXPECT_TRUE(form->LevelMeter->Empty()) << "idle";

  form->TrackBarLeftVolume->SetValue(32768);  // half: -6 dB more
  Click(form->ButtonPlay);
  // One second at 8000 Hz is 8000 samples. The position is waited for before the tick, so that the
  // clock checked below reads 0:01.0.
  v->AdvanceMs(1000);
  ProcessUntil([&] { return form->FPlayer->PositionInSamples() >= 8000; });
  Tick();
  ASSERT_FALSE(form->LevelMeter->Empty());
  // The recording peaks at 0.5 and the slider halves it again: 0.25 is -12.04 dB.
  EXPECT_NEAR(form->LevelMeter->Level(0), -12.04, 0.1) << "after the volume";
  EXPECT_EQ(form->LevelMeter->Clock(), "0:01.0");
  Click(form->ButtonStop);
  Tick();
  EXPECT_TRUE(form->LevelMeter->Empty());
}

TEST_F(Meter, TheMeterAndTheControlsCarryAccessibleNamesAndTheMeterADescription) {
  const std::pair<QWidget*, const char*> names[] = {
      {form->ComboBoxInput, "Input"},       {form->ComboBoxOutput, "Output"},
      {form->ComboBoxSamplesPerSecond, "Samples per second"},
      {form->ComboBoxBitsPerSample, "Bits per sample"}, {form->ComboBoxChannels, "Channels"},
      {form->TrackBarLeftVolume, "Left volume"}, {form->TrackBarRightVolume, "Right volume"},
      {form->ButtonRecord, "Record"},       {form->ButtonPlay, "Play"},
      {form->ButtonStop, "Stop"},           {form->ButtonPause, "Pause"},
      {form->ButtonResume, "Resume"},       {form->ButtonLoad, "Load..."},
      {form->ButtonSave, "Save..."},        {form->LevelMeter, "Level"},
  };
  for (const auto& [w, name] : names) EXPECT_EQ(w->accessibleName().toStdString(), name) << w->objectName().toStdString();
  EXPECT_FALSE(form->LevelMeter->accessibleDescription().isEmpty());
  EXPECT_EQ(form->LevelMeter->focusPolicy(), Qt::NoFocus);
  // In the free band between the sliders and the status line.
  EXPECT_GE(form->LevelMeter->geometry().top(), form->TrackBarLeftVolume->geometry().bottom());
  EXPECT_LT(form->LevelMeter->geometry().bottom(), form->LabelSamples->geometry().top());
}

// The timer of a window left to itself: it clears the status once, then sleeps until Record or
// Play, and sleeps again at the tick after Stop.
TEST_F(Meter, TheTimerRunsOnlyWhileThereIsSomethingToShow) {
  form->TimerRunsItself = true;
  form->Timer->start();
  EXPECT_TRUE(ProcessUntil([&] { return !form->Timer->isActive(); }));
  EXPECT_EQ(form->LabelSamples->text(), "");
  Click(form->ButtonRecord);
  EXPECT_TRUE(form->Timer->isActive());
  v->AdvanceFrames(4000);
  EXPECT_TRUE(ProcessUntil([&] { return form->LabelSamples->text().startsWith("Samples: "); }));
  Click(form->ButtonStop);
  EXPECT_TRUE(ProcessUntil([&] { return !form->Timer->isActive(); }));
  EXPECT_EQ(form->LabelSamples->text(), "");
  EXPECT_TRUE(form->LevelMeter->Empty());
  // Playback that ends by itself: the tick that stops it also clears the status, then sleeps.
  Click(form->ButtonPlay);
  EXPECT_TRUE(form->Timer->isActive());
  // The recording is 4000 frames, half a second. No AdvanceMs call follows, so the nonzero clock
  // rate is what carries the playback to its end; it goes back to 0 afterwards.
  v->SetClockRate(50);
  EXPECT_TRUE(ProcessUntil([&] { return !form->FPlayer->Active() && !form->Timer->isActive(); }));
  v->SetClockRate(0);
  EXPECT_EQ(form->LabelSamples->text(), "");
  // Letters are enabled controls and dashes disabled ones; the V for Save is there because the
  // store still holds the recording.
  EXPECT_EQ(Enabling(), "RP---LV BBBBB");
}

}  // namespace
}  // namespace tonvale::test
