// SPDX-License-Identifier: MIT
// 32-bit float WAV files: TWaveWriter writes them as the WAV rules want (tag 3 with a "fact"
// chunk), valid after every piece; TWaveReader reads
// them and float files of other writers bit for bit; LoadWave still refuses them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tonvale/audio.h"
#include "wav_posix_util.h"
#include "wav_test_util.h"

using namespace tonvale;
using namespace wavtest;

namespace {

// Frames of a float sine, one phase per channel, as little-endian bytes.
Bytes FloatFrames(size_t Frames, uint16_t Channels) {
  Bytes out(Frames * Channels * 4);
  for (size_t i = 0; i < Frames * Channels; ++i) {
    const float v = 0.75f * std::sin(0.01f * static_cast<float>(i));
    std::memcpy(&out[i * 4], &v, 4);
  }
  return out;
}

uint32_t U32At(const Bytes& File, size_t At) {
  return File[At] | File[At + 1] << 8 | File[At + 2] << 16 | static_cast<uint32_t>(File[At + 3]) << 24;
}
uint16_t U16At(const Bytes& File, size_t At) { return static_cast<uint16_t>(File[At] | File[At + 1] << 8); }

Bytes ReadAll(TWaveReader& Reader) {
  Bytes out(Reader.Info().DataSize);
  out.resize(Reader.Read(out.data(), out.size()));
  return out;
}

TEST(FloatWaveWriter, WritesTheFloatHeaderWithAFrameCountRightAfterEveryPiece) {
  TempDir dir;
  for (uint16_t channels : {1, 2, 6}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const std::string path = dir / ("float" + std::to_string(channels) + ".wav");
    const Bytes data = FloatFrames(1000, channels);
    const size_t frame = size_t{4} * channels;
    TWaveWriter writer(path, 48000, 32, channels, stFloat);
    size_t done = 0;
    for (size_t piece : {size_t{0}, frame * 7, frame * 300, frame * 693}) {
      writer.Append(data.data() + done, piece);
      done += piece;
      const Bytes file = ReadFile(path);
      ASSERT_EQ(file.size(), 58 + done);
      EXPECT_EQ(U32At(file, 4), file.size() - 8) << "RIFF size";
      EXPECT_EQ(U32At(file, 16), 18u) << "fmt size";
      EXPECT_EQ(U16At(file, 20), 3) << "format tag";
      EXPECT_EQ(U16At(file, 32), frame) << "block align";
      EXPECT_EQ(U16At(file, 34), 32);
      EXPECT_EQ(U16At(file, 36), 0) << "cbSize";
      EXPECT_EQ(std::string(file.begin() + 38, file.begin() + 42), "fact");
      EXPECT_EQ(U32At(file, 46), done / frame) << "frames counted";
      EXPECT_EQ(std::string(file.begin() + 50, file.begin() + 54), "data");
      EXPECT_EQ(U32At(file, 54), done) << "data size";
    }
    writer.Close();
    TWaveReader reader(path);
    EXPECT_EQ(reader.Info().SampleType, stFloat);
    EXPECT_FALSE(reader.Info().Extensible);
    EXPECT_EQ(reader.Info().BitsPerSample, 32);
    EXPECT_EQ(reader.Info().Channels, channels);
    EXPECT_EQ(ReadAll(reader), data);
  }
}

TEST(FloatWaveWriter, FloatOfAnotherSizeIsRefusedBeforeAFileIsMade) {
  TempDir dir;
  for (uint16_t bits : {8, 16, 24, 64}) {
    const std::string path = dir / ("float" + std::to_string(bits) + ".wav");
    try {
      TWaveWriter writer(path, 48000, bits, 2, stFloat);
      ADD_FAILURE() << bits << " bits taken";
    } catch (const EAudioError& error) {
      EXPECT_STREQ(error.what(), "Float samples in a wav file are 32 bits");
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << bits;
  }
}

// sox carries samples as integers inside and rounds them on the way out: near, not bit for bit.
TEST(FloatWaveWriter, SoxReadsTheFileAsFloatWithoutAWarning) {
  TempDir dir;
  if (RunProgram({"sox", "--version"}, dir.Path()).ExitCode != 0) GTEST_SKIP() << "sox is not installed";
  for (uint16_t channels : {2, 6}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const std::string path = dir / "take.wav";
    const Bytes data = FloatFrames(4800, channels);
    {
      TWaveWriter writer(path, 48000, 32, channels, stFloat);
      writer.Append(data);
    }
    const RunResult info = RunProgram({"soxi", "-e", path}, dir.Path());
    EXPECT_EQ(info.Out, "Floating Point PCM\n") << info.Err;
    const RunResult r = RunProgram({"sox", "-V2", path, "-t", "f32", dir / "take.raw"}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "") << "sox warns of nothing";
    const Bytes raw = ReadFile(dir / "take.raw");
    ASSERT_EQ(raw.size(), data.size());
    for (size_t i = 0; i < data.size(); i += 4) {
      float ours, theirs;
      std::memcpy(&ours, &data[i], 4);
      std::memcpy(&theirs, &raw[i], 4);
      ASSERT_NEAR(theirs, ours, 1e-6) << "sample " << i / 4;
    }
  }
}

TEST(FloatWaveFiles, LoadWaveStillRefusesFloat) {
  TempDir dir;
  const std::string path = dir / "float.wav";
  {
    TWaveWriter writer(path, 44100, 32, 2, stFloat);
    writer.Append(FloatFrames(100, 2));
  }
  uint32_t rate = 1;
  uint16_t bits = 1, channels = 1;
  Bytes data;
  EXPECT_THROW(
      {
        try {
          LoadWave(path, rate, bits, channels, data);
        } catch (const EAudioError& error) {
          EXPECT_STREQ(error.what(), "Unrecognized PCM wav file");
          EXPECT_EQ(error.ErrorCode, 0);
          throw;
        }
      },
      EAudioError);
}

TEST(FloatWaveReader, ReadsTheFloatFilesOfOtherWriters) {
  TempDir dir;
  const Bytes data = FloatFrames(301, 2);
  struct {
    const char* Name;
    Bytes File;
    bool Extensible;
  } cases[] = {
      {"Tag3NoFact", B().Id("WAVE").Fmt(2, 44100, 32, 3).Chunk("data", data).Riff(), false},
      {"Tag3FactAfterData",
       B().Id("WAVE").Fmt(2, 44100, 32, 3).Chunk("data", data).Chunk("fact", B().U32(301).Get()).Riff(), false},
      {"ExtensibleFloat", B().Id("WAVE").Raw(Extensible(2, 44100, 32, 32, 3, 3).Get()).Chunk("data", data).Riff(), true},
  };
  for (const auto& c : cases) {
    const std::string path = dir / (std::string(c.Name) + ".wav");
    WriteFile(path, c.File);
    TWaveReader reader(path);
    EXPECT_EQ(reader.Info().SampleType, stFloat) << c.Name;
    EXPECT_EQ(reader.Info().Extensible, c.Extensible) << c.Name;
    EXPECT_EQ(ReadAll(reader), data) << c.Name;
  }
}

TEST(FloatWaveReader, PcmFilesStayInteger) {
  TempDir dir;
  const std::string path = dir / "pcm.wav";
  SaveWave(path, 8000, 16, 1, Noise(200, 4));
  EXPECT_EQ(ReadWaveInfo(path).SampleType, stInteger);
}

}  // namespace
