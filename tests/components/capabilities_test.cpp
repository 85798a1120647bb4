// SPDX-License-Identifier: MIT
// The capability objects and the mask translations.
#include <gtest/gtest.h>

#include "tonvale/audio.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

// Checks how raw capability masks and device records become typed sets and fields, first through
// the free mask functions, then through a player and a recorder over virtual devices. Bit n of a
// mask is member n of the set, and bits past the last member are dropped. The fixture registers
// its devices before a component is created, and each test picks a device by index and reads the
// capability object the component owns.
TEST(Masks, TranslateBitForBitInMemberOrder) {
  EXPECT_EQ(MaskToFormats(0xFFFFFFFF).Count(), 20);
  EXPECT_TRUE(MaskToFormats(0x00100000).Empty());
  EXPECT_EQ(MaskToFormats(0x1), TFormats({fo11kHz8bitMono}));
  EXPECT_EQ(MaskToFormats(0x80000 | 0x800), TFormats({fo44kHz16bitStereo, fo96kHz16bitStereo}));
  EXPECT_TRUE(MaskToSupports(0x80).Empty());
  EXPECT_EQ(MaskToSupports(0x7F).Count(), 7);
  EXPECT_EQ(MaskToSupports(0x0C), TSupports({suVolumeControl, suSeparateVolumes}));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(MaskToFormats(1u << i).Contains(static_cast<TFormat>(i))) << i;
  EXPECT_EQ(FormatName(fo48kHz16bitStereo), "fo48kHz16bitStereo");
  EXPECT_EQ(SupportName(suDirectSound), "suDirectSound");
}

TEST(Words, EveryStandardFormatReadsAsRateSizeAndChannels) {
  const std::pair<TFormat, const char*> cases[] = {
      {fo11kHz8bitMono, "11.025 kHz 8-bit mono"},      {fo11kHz16bitStereo, "11.025 kHz 16-bit stereo"},
      {fo22kHz8bitStereo, "22.05 kHz 8-bit stereo"},   {fo22kHz16bitMono, "22.05 kHz 16-bit mono"},
      {fo44kHz16bitStereo, "44.1 kHz 16-bit stereo"},  {fo44kHz8bitMono, "44.1 kHz 8-bit mono"},
      {fo48kHz16bitStereo, "48 kHz 16-bit stereo"},    {fo48kHz8bitStereo, "48 kHz 8-bit stereo"},
      {fo96kHz16bitMono, "96 kHz 16-bit mono"},        {fo96kHz16bitStereo, "96 kHz 16-bit stereo"},
  };
  for (const auto& [format, words] : cases) EXPECT_EQ(FormatWords(format), words) << FormatName(format);
  for (int f = 0; f < TFormats::Size; ++f) EXPECT_FALSE(FormatWords(static_cast<TFormat>(f)).empty()) << f;
  EXPECT_EQ(FormatWords(static_cast<TFormat>(20)), "");
}

TEST(Words, RatesAndNativeRangesRead) {
  const std::pair<uint32_t, const char*> rates[] = {
      {8000, "8 kHz"}, {44100, "44.1 kHz"}, {11025, "11.025 kHz"}, {500, "500 Hz"}, {192000, "192 kHz"}, {1001, "1.001 kHz"}};
  for (const auto& [rate, words] : rates) EXPECT_EQ(RateWords(rate), words) << rate;
  const std::pair<TWaveNativeRanges, const char*> ranges[] = {
      {{8000, 192000, WAVE_SAMPLE_S16 | WAVE_SAMPLE_S24 | WAVE_SAMPLE_S32 | WAVE_SAMPLE_FLOAT32, 1, 8},
       "8 kHz to 192 kHz; 16-bit, 24-bit, 32-bit, float; 1 to 8 channels"},
      {{48000, 48000, WAVE_SAMPLE_FLOAT32, 2, 2}, "48 kHz; float; stereo"},
      {{44100, 96000, WAVE_SAMPLE_U8, 1, 1}, "44.1 kHz to 96 kHz; 8-bit; mono"},
      {{}, ""},
  };
  for (const auto& [r, words] : ranges) EXPECT_EQ(NativeRangesWords(r), words);
}

class CapabilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Manufacturer and product are read from the low byte alone: 0x0123 gives 0x23, which is 35,
    // and 256 gives 0. The driver version splits into high byte 1 and low byte 5.
    v->AddOutput({.Name = "Speakers", .Mid = 0x0123, .Pid = 256, .DriverVersion = 0x0105, .Formats = 0xFFFFFFFF,
                  .Channels = 6, .Support = 0x7F});
    // Support 0x84 has one bit outside the seven members, so only 0x04, suVolumeControl, remains.
    // Formats 0x4 is bit 2, fo11kHz16bitMono.
    v->AddOutput({.Name = "Plain", .Mid = 2, .Pid = 3, .DriverVersion = 0x0A0B, .Formats = 0x4, .Channels = 1,
                  .Support = 0x84});
    v->AddInput({.Name = "Microphone", .Mid = 0x0199, .Pid = 0x0102, .DriverVersion = 0x0203, .Formats = 0x10,
                 .Channels = 1});
    v->SetMapper(TWaveDirection::Output, 1);
  }
  TVirtualScope v;
};

TEST_F(CapabilitiesTest, PlayerReadsTheNamedDeviceAfreshEveryTime) {
  TFPlayer player;
  TPlayerCapabilities& c = *player.Capabilities();
  player.SetDevice(0);
  EXPECT_EQ(c.Manufacturer(), 35);
  EXPECT_EQ(c.Product(), 0);
  EXPECT_EQ(c.ProductName(), "Speakers");
  EXPECT_EQ(c.DriverMajorVersion(), 1);
  EXPECT_EQ(c.DriverMinorVersion(), 5);
  EXPECT_EQ(c.Formats().Count(), 20);
  EXPECT_EQ(c.Channels(), 6);
  EXPECT_EQ(c.Supports().Count(), 7);

  player.SetDevice(-1);  // the mapper stands for device 1
  EXPECT_EQ(c.ProductName(), "Virtual Mapper");
  EXPECT_EQ(c.Formats(), TFormats({fo11kHz16bitMono}));
  EXPECT_EQ(c.Supports(), TSupports({suVolumeControl}));
  player.Open();
  // The capabilities follow the Device property, not the handle that is open.
  player.SetDevice(0);  // open on the mapper, describes device 0 now
  EXPECT_EQ(c.ProductName(), "Speakers");

  // The setters and a null assignment are accepted but change nothing: the values still come from
  // the device and the object stays the same.
  c.SetManufacturer(9);
  c.SetProductName("x");
  c.SetSupports({});
  EXPECT_EQ(c.Manufacturer(), 35);
  EXPECT_EQ(c.ProductName(), "Speakers");
  player.SetCapabilities(nullptr);
  EXPECT_EQ(player.Capabilities(), &c);
}

TEST_F(CapabilitiesTest, RecorderReadsInputRecords) {
  TFRecorder recorder;
  TRecorderCapabilities& c = *recorder.Capabilities();
  recorder.SetDevice(0);
  EXPECT_EQ(c.Manufacturer(), 0x99);
  EXPECT_EQ(c.Product(), 0x02);
  EXPECT_EQ(c.DriverMajorVersion(), 2);
  EXPECT_EQ(c.DriverMinorVersion(), 3);
  EXPECT_EQ(c.Formats(), TFormats({fo22kHz8bitMono}));
  EXPECT_EQ(c.Channels(), 1);
}

TEST_F(CapabilitiesTest, AMissingDeviceRaisesUnknownErrorWithoutTheDeviceText) {
  TFPlayer player;
  player.SetDevice(5);
  TFRecorder recorder;
  // -2 is no device, unlike -1, which is the mapper.
  recorder.SetDevice(-2);
  const std::vector<std::function<void()>> reads = {
      [&] { player.Capabilities()->Manufacturer(); }, [&] { player.Capabilities()->ProductName(); },
      [&] { player.Capabilities()->Supports(); },     [&] { recorder.Capabilities()->Formats(); },
      [&] { recorder.Capabilities()->Channels(); }};
  for (const auto& read : reads) {
    try {
      read();
      ADD_FAILURE();
    } catch (const EAudioError& e) {
      EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(MMSYSERR_BADDEVICEID));
      // The code is the driver's, but the text is the generic one with the number filled in.
      EXPECT_STREQ(e.what(), "Unknown error 2.");
    }
  }
}

TEST_F(CapabilitiesTest, NativeRangesComeFromTheDriverOrAreZero) {
  const TWaveNativeRanges wide{8000, 384000, WAVE_SAMPLE_S24 | WAVE_SAMPLE_FLOAT32, 1, 32};
  v->AddOutput({.Name = "Wide", .NativeRanges = wide});
  v->AddInput({.Name = "Unknown", .NativeRanges = {}});
  TFPlayer player;
  player.SetDevice(2);
  const TWaveNativeRanges got = player.Capabilities()->NativeRanges();
  EXPECT_EQ(got.MinRate, 8000u);
  EXPECT_EQ(got.MaxRate, 384000u);
  EXPECT_EQ(got.Samples, WAVE_SAMPLE_S24 | WAVE_SAMPLE_FLOAT32);
  EXPECT_EQ(got.MaxChannels, 32);
  TFRecorder recorder;
  recorder.SetDevice(1);
  EXPECT_EQ(recorder.Capabilities()->NativeRanges().MaxRate, 0u) << "the driver knows none";
  player.SetDevice(7);
  EXPECT_THROW(player.Capabilities()->NativeRanges(), EAudioError) << "no such device";
}

}  // namespace
}  // namespace tonvale
