// SPDX-License-Identifier: MIT
// What the WAV files promise on every system, through the library's calls alone: a recording's
// file is valid after every piece, a reader follows it as it grows, and a save that fails leaves
// the old file as it was.
#include <gtest/gtest.h>

#include <vector>

#include "tonvale/audio.h"
#include "wav_test_util.h"

namespace tonvale {
namespace {

using wavtest::Bytes;

// Every data byte a new reader of Path finds.
Bytes ReadAll(const std::string& Path) {
  TWaveReader reader(Path);
  Bytes out(static_cast<size_t>(reader.Info().DataSize));
  out.resize(reader.Read(out.data(), out.size()));
  return out;
}

TEST(WavFilePromises, ARecordingsFileHoldsEveryPieceAsSoonAsItIsAppended) {
  wavtest::TempDir dir;
  const std::string path = dir / "take.wav";
  TWaveWriter writer(path, 8000, 16, 1);
  Bytes sent;
  for (uint32_t piece = 1; piece <= 4; ++piece) {
    const Bytes noise = wavtest::Noise(1000 * piece, piece);
    writer.Append(noise);
    sent.insert(sent.end(), noise.begin(), noise.end());
    EXPECT_EQ(ReadAll(path), sent) << "after piece " << piece;
  }
}

TEST(WavFilePromises, AReaderFollowsTheFileAsItGrows) {
  wavtest::TempDir dir;
  const std::string path = dir / "take.wav";
  TWaveWriter writer(path, 8000, 8, 2);
  writer.Append(wavtest::Noise(100, 1));
  TWaveReader reader(path);
  Bytes got(100);
  ASSERT_EQ(reader.Read(got.data(), got.size()), 100u);
  const Bytes more = wavtest::Noise(300, 2);
  writer.Append(more);
  Bytes next(400);
  next.resize(reader.Read(next.data(), next.size()));
  EXPECT_EQ(next, more);
}

TEST(WavFilePromises, ASaveThatCannotReplaceTheFileLeavesItAsItWas) {
  wavtest::TempDir dir;
  const std::string path = dir / "take.wav";
  const Bytes old = wavtest::Noise(64, 3);
  SaveWave(path, 8000, 16, 1, old);
  {
    TFileStream holder(path, TFileStream::TMode::OpenReadWrite);
    EXPECT_THROW(SaveWave(path, 8000, 16, 1, wavtest::Noise(128, 4)), EFCreateError);
  }
  EXPECT_EQ(ReadAll(path), old);
  EXPECT_EQ(wavtest::FolderNames(dir.Path()).size(), 1u) << "the new file was left behind";
}

}  // namespace
}  // namespace tonvale
