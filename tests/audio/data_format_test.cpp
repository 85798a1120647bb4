// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tonvale/audio.h"

namespace tonvale {
namespace {

// Pins down the arithmetic and storage of TDataFormat. Its setters keep the block size and byte
// rate of the WAVEFORMATEX in step with channels, rate and bits, and the tests read the results
// through WaveFormat. The last test sends the non-default values through a property list into a
// second object.
TEST(DataFormat, DefaultsAndDerivedValues) {
  TDataFormat f;
  const WAVEFORMATEX* w = f.WaveFormat();
  EXPECT_EQ(w->wFormatTag, 1);
  EXPECT_EQ(w->cbSize, 0);
  EXPECT_EQ(f.Channels(), 2);
  EXPECT_EQ(f.SamplesPerSecond(), 8000u);
  EXPECT_EQ(f.BitsPerSample(), 16);
  EXPECT_EQ(w->nBlockAlign, 4);
  EXPECT_EQ(w->nAvgBytesPerSec, 32000u);
}

TEST(DataFormat, DerivedValuesFollowEveryChange) {
  struct Case {
    uint16_t Channels;
    uint32_t Rate;
    uint16_t Bits;
    // Channels times whole bytes per sample, cut to 16 bits: 65535 * 2 = 131070 leaves 65534. The
    // byte rate is the sample rate times that, cut to 32 bits.
    uint16_t BlockAlign;
    uint32_t BytesPerSecond;
  } cases[] = {
      {1, 8000, 8, 1, 8000},
      {2, 11025, 16, 4, 44100},
      {2, 8000, 12, 2, 16000},  // 12 bits: one whole byte per sample per channel
      {1, 8000, 4, 0, 0},
      {6, 96000, 24, 18, 1728000},
      {2, 48000, 32, 8, 384000},
      {65535, 4294967295u, 16, 65534, 4294901762u},  // both kept to their low bits
      {0, 44100, 16, 0, 0},
  };
  for (const auto& c : cases) {
    TDataFormat f;
    f.SetChannels(c.Channels);
    f.SetSamplesPerSecond(c.Rate);
    f.SetBitsPerSample(c.Bits);
    EXPECT_EQ(f.WaveFormat()->nChannels, c.Channels);
    EXPECT_EQ(f.WaveFormat()->nSamplesPerSec, c.Rate);
    EXPECT_EQ(f.WaveFormat()->wBitsPerSample, c.Bits);
    EXPECT_EQ(f.WaveFormat()->nBlockAlign, c.BlockAlign) << c.Channels << "x" << c.Bits;
    EXPECT_EQ(f.WaveFormat()->nAvgBytesPerSec, c.BytesPerSecond) << c.Rate;
  }
}

TEST(DataFormat, WritingThePresentValueChangesNothing) {
  TDataFormat f;
  WAVEFORMATEX* w = f.WaveFormat();
  w->nBlockAlign = 99;  // would be recomputed by any real change
  f.SetChannels(2);
  f.SetSamplesPerSecond(8000);
  f.SetBitsPerSample(16);
  EXPECT_EQ(w->nBlockAlign, 99);
  f.SetChannels(1);
  // A real change recomputes the field: one channel of two bytes replaces the 99.
  EXPECT_EQ(w->nBlockAlign, 2);
}

TEST(DataFormat, StoresOnlyNonDefaultValues) {
  TDataFormat f;
  TPropertyList list;
  f.WriteProperties(list, "DataFormat.");
  EXPECT_TRUE(list.empty());
  f.SetSamplesPerSecond(44100);
  f.SetBitsPerSample(8);
  f.WriteProperties(list, "DataFormat.");
  // Channels is missing because it still has its default of 2.
  EXPECT_EQ(list, (TPropertyList{{"DataFormat.SamplesPerSecond", "44100"}, {"DataFormat.BitsPerSample", "8"}}));
  TDataFormat g;
  // ReadProperty takes the bare name, so the 11 characters of "DataFormat." are cut off.
  for (const auto& [name, value] : list) EXPECT_TRUE(g.ReadProperty(name.substr(11), value));
  EXPECT_EQ(g.SamplesPerSecond(), 44100u);
  EXPECT_EQ(g.BitsPerSample(), 8);
  // 70000 does not fit the 16-bit field and raises, while an unknown name is only reported with
  // false.
  EXPECT_THROW(g.ReadProperty("Channels", "70000"), EReadError);
  EXPECT_FALSE(g.ReadProperty("Volume", "1"));
}

}  // namespace
TEST(DataFormat, FloatIsASampleTypeBesideTheIntegerDefault) {
  TDataFormat f;
  EXPECT_EQ(f.SampleType(), stInteger);
  f.SetBitsPerSample(32);
  f.SetSampleType(stFloat);
  EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(f.WaveFormat()->nBlockAlign, 8);
  EXPECT_EQ(f.WaveFormat()->nAvgBytesPerSec, 64000u);
  EXPECT_EQ(f.WaveFormat()->cbSize, 0);
  f.SetSampleType(stInteger);
  EXPECT_EQ(f.WaveFormat()->wFormatTag, WAVE_FORMAT_PCM);
}

TEST(DataFormat, FloatIsStoredByNameAndReadBack) {
  TDataFormat f;
  f.SetBitsPerSample(32);
  f.SetSampleType(stFloat);
  TPropertyList list;
  f.WriteProperties(list, "");
  EXPECT_EQ(list, (TPropertyList{{"BitsPerSample", "32"}, {"SampleType", "stFloat"}}));
  TDataFormat g;
  for (const auto& [name, value] : list) EXPECT_TRUE(g.ReadProperty(name, value));
  EXPECT_EQ(g.SampleType(), stFloat);
  EXPECT_EQ(g.WaveFormat()->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_TRUE(g.ReadProperty("SampleType", "stInteger"));
  EXPECT_EQ(g.SampleType(), stInteger);
  for (const char* bad : {"", "float", "1", "stfloat"}) EXPECT_THROW(g.ReadProperty("SampleType", bad), EReadError) << bad;
  EXPECT_EQ(g.SampleType(), stInteger) << "a refused value changes nothing";
}

}  // namespace tonvale
