// SPDX-License-Identifier: MIT
// The stream kit's position records, the stream status and the guard.
#include <gtest/gtest.h>

#include <vector>

#include "kit/kit_stream.h"
#include "kit/position.h"
#include "standard_formats.h"
#include "tonvale/audio.h"

namespace tonvale::kit {
namespace {

const WAVEFORMATEX kStereo16{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};

TEST(KitPosition, AnswersBytesSamplesAndMillisecondsAndSaysWhatElseItGave) {
  struct TCase {
    uint32_t Asked, Given, Value;
  } cases[] = {{TIME_BYTES, TIME_BYTES, 48000}, {TIME_SAMPLES, TIME_SAMPLES, 12000}, {TIME_MS, TIME_MS, 1500},
               {TIME_SMPTE, TIME_BYTES, 48000}, {TIME_MIDI, TIME_BYTES, 48000},     {TIME_TICKS, TIME_BYTES, 48000},
               {0x4000, TIME_BYTES, 48000}};
  for (const TCase& c : cases) {
    MMTIME t{};
    t.wType = c.Asked;
    FillPosition(t, 48000, kStereo16);
    EXPECT_EQ(t.wType, c.Given) << c.Asked;
    EXPECT_EQ(t.u.cb, c.Value) << c.Asked;
  }
}

TEST(KitPosition, APositionInsideAFrameCountsWholeFramesButExactBytes) {
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  FillPosition(t, 4 * 1000 + 3, kStereo16);
  EXPECT_EQ(t.u.sample, 1000u);
  t.wType = TIME_BYTES;
  FillPosition(t, 4 * 1000 + 3, kStereo16);
  EXPECT_EQ(t.u.cb, 4003u);
  t.wType = TIME_MS;
  FillPosition(t, uint64_t{4} * 8000 * 3600 * 2, kStereo16);  // two hours: the frames pass 32 bits in bytes
  EXPECT_EQ(t.u.ms, 7200000u);
}

TEST(KitPosition, TheSixtyFourBitRecordGoesOnWhereTheMmtimeFieldsWrap) {
  const WAVEFORMATEX mono8{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  struct TCase {
    uint64_t Bytes;
    const WAVEFORMATEX& Format;
    uint64_t Frames;
  } cases[] = {{0, kStereo16, 0},
               {4 * 1000 + 3, kStereo16, 1000},
               {(uint64_t{1} << 32) + 8, kStereo16, (uint64_t{1} << 30) + 2},
               {(uint64_t{1} << 33) + 5, mono8, (uint64_t{1} << 33) + 5}};
  for (const TCase& c : cases) {
    const TWavePosition p = Position64(c.Bytes, c.Format);
    EXPECT_EQ(p.Bytes, c.Bytes);
    EXPECT_EQ(p.Frames, c.Frames) << c.Bytes;
    MMTIME t{};
    t.wType = TIME_BYTES;
    FillPosition(t, c.Bytes, c.Format);
    EXPECT_EQ(t.u.cb, static_cast<uint32_t>(p.Bytes)) << "the record holds the low 32 bits";
    t.wType = TIME_SAMPLES;
    FillPosition(t, c.Bytes, c.Format);
    EXPECT_EQ(t.u.sample, static_cast<uint32_t>(p.Frames));
  }
}

TEST(KitPosition, DerivedFormatsAndAForcedOneWhenTheDriverAnswersThem) {
  const uint64_t bytes = uint64_t{4} * (8000 * 3725 + 4000);  // 1 h 2 min 5.5 s
  MMTIME t{};
  t.wType = TIME_SMPTE;
  FillPosition(t, bytes, kStereo16, {true, 0});
  ASSERT_EQ(t.wType, TIME_SMPTE);
  const auto& p = t.u.smpte;
  EXPECT_EQ(std::vector<int>({p.hour, p.min, p.sec, p.frame, p.fps}), std::vector<int>({1, 2, 5, 15, 30}));
  t.wType = TIME_TICKS;
  FillPosition(t, 4 * 8000, kStereo16, {true, 0});
  EXPECT_EQ(t.u.ticks, 192u);
  t.wType = TIME_MIDI;
  FillPosition(t, 4 * 8000, kStereo16, {true, 0});
  EXPECT_EQ(t.u.midi.songptrpos, 8u);
  t.wType = TIME_BYTES;
  FillPosition(t, 4 * 8000, kStereo16, {false, TIME_MS});
  EXPECT_EQ(t.wType, TIME_MS) << "a forced format is answered whatever was asked";
  EXPECT_EQ(t.u.ms, 1000u);
}

TEST(KitStatus, CountsXrunsWithTheirFramesAndARunAsOne) {
  TStreamStatus s;
  s.CountXrun(100);
  s.CountXrun(20);
  s.CountXrun(5, true);
  EXPECT_EQ(s.Xruns().Count, 2u);
  EXPECT_EQ(s.Xruns().Frames, 125u);
  s.SetNative("snd_pcm_writei: No such device");
  EXPECT_EQ(s.Native(), "snd_pcm_writei: No such device");
}

// A stream on the kit with no native API: the guard and the gone rule alone.
class TBareStream final : public TKitStream {
 public:
  static constexpr uint32_t kNudge = 2;
  TBareStream() : TKitStream(TWaveCallback{}) {}
  MMRESULT Submit(WAVEHDR*) override {
    return Guarded([&] {
      Request(kNudge);
      return MMSYSERR_NOERROR;
    });
  }
  MMRESULT Reset() override { return Guarded([] { return MMSYSERR_NOERROR; }); }
  MMRESULT GetPosition(MMTIME&) override { return Guarded([] { return MMSYSERR_NOERROR; }); }
  MMRESULT Close() override { return MMSYSERR_NOERROR; }
  void Fail() {
    std::lock_guard lk(FLock);
    Ended = EndStream();
    EndedAgain = EndStream();
  }
  int Ends = 0, Nudges = 0;
  bool Ended = false, EndedAgain = false;

 protected:
  void EndQueued() override { ++Ends; }
  void Perform(uint32_t Requests) override {
    EXPECT_TRUE(FLock.try_lock()) << "performed with the lock released";
    FLock.unlock();
    if (Requests & kNudge) ++Nudges;
  }
};

TEST(KitGuard, RunsCallsUntilTheDeviceIsGoneThenRefusesThemAll) {
  TBareStream s;
  MMTIME t{};
  EXPECT_EQ(s.Submit(nullptr), MMSYSERR_NOERROR);
  EXPECT_EQ(s.Nudges, 1);
  s.Fail();
  EXPECT_TRUE(s.Ended);
  EXPECT_FALSE(s.EndedAgain) << "a stream goes once";
  EXPECT_EQ(s.Ends, 1);
  EXPECT_EQ(s.Submit(nullptr), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Reset(), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.GetPosition(t), MMSYSERR_NODRIVER);
  EXPECT_EQ(s.Nudges, 1) << "a refused call requests nothing";
}

TEST(StandardFormats, TheTableFollowsTheMaskBits) {
  const uint32_t rates[] = {11025, 22050, 44100, 48000, 96000};
  uint32_t all = 0;
  for (size_t i = 0; i < kStandardFormats.size(); ++i) {
    const TStandardFormat& f = kStandardFormats[i];
    EXPECT_EQ(f.Mask, 1u << i);
    EXPECT_EQ(f.Channels, (i & 1) ? 2 : 1);
    EXPECT_EQ(f.Bits, (i & 2) ? 16 : 8);
    EXPECT_EQ(f.Rate, rates[i / 4]);
    EXPECT_EQ(StandardFormatMask(f.Rate, f.Bits, f.Channels), f.Mask);
    all |= f.Mask;
  }
  EXPECT_EQ(kAllStandardFormats, all);
  EXPECT_EQ(StandardFormatMask(44100, 24, 2), 0u);
  EXPECT_EQ(StandardFormatMask(8000, 16, 1), 0u);
}

TEST(StandardFormats, TheComponentNamesEachAfterItsEntry) {
  const char* const names[] = {
      "fo11kHz8bitMono", "fo11kHz8bitStereo", "fo11kHz16bitMono", "fo11kHz16bitStereo",
      "fo22kHz8bitMono", "fo22kHz8bitStereo", "fo22kHz16bitMono", "fo22kHz16bitStereo",
      "fo44kHz8bitMono", "fo44kHz8bitStereo", "fo44kHz16bitMono", "fo44kHz16bitStereo",
      "fo48kHz8bitMono", "fo48kHz8bitStereo", "fo48kHz16bitMono", "fo48kHz16bitStereo",
      "fo96kHz8bitMono", "fo96kHz8bitStereo", "fo96kHz16bitMono", "fo96kHz16bitStereo"};
  for (size_t i = 0; i < kStandardFormats.size(); ++i) {
    EXPECT_EQ(FormatName(static_cast<TFormat>(i)), names[i]);
    EXPECT_TRUE(MaskToFormats(kStandardFormats[i].Mask).Contains(static_cast<TFormat>(i)));
  }
  EXPECT_EQ(FormatName(static_cast<TFormat>(20)), "");
  EXPECT_EQ(MaskToFormats(~kAllStandardFormats).Count(), 0);
}

}  // namespace
}  // namespace tonvale::kit
