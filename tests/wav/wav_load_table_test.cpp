// SPDX-License-Identifier: MIT
// LoadWave against a table of small hand-built files (wav_load_cases.h): what each accepts,
// returns or rejects, with the exact error type and message (with the "data" size checked against
// the bytes left).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tonvale/audio.h"
#include "wav_load_cases.h"
#include "wav_test_util.h"

using namespace tonvale;
using namespace wavtest;

namespace {

class LoadTable : public ::testing::TestWithParam<LoadCase> {
 protected:
  TempDir Dir;
};

TEST_P(LoadTable, Loads) {
  const LoadCase& Case = GetParam();
  const std::string Path = Dir / "case.wav";
  WriteFile(Path, Case.File);
  uint32_t Rate = 12345;
  uint16_t Bits = 77, Channels = 77;
  Bytes Data;  // empty: a failed load must not have given it storage
  switch (Case.Expect) {
    case Outcome::Loads:
      Data = {0xDE, 0xAD};  // earlier content is replaced, not kept
      ASSERT_NO_THROW(LoadWave(Path, Rate, Bits, Channels, Data));
      EXPECT_EQ(Rate, Case.Rate);
      EXPECT_EQ(Bits, Case.Bits);
      EXPECT_EQ(Channels, Case.Channels);
      EXPECT_EQ(Data, Case.Data);
      break;
    case Outcome::Unrecognized:
      try {
        LoadWave(Path, Rate, Bits, Channels, Data);
        FAIL() << "loaded";
      } catch (const EAudioError& E) {
        EXPECT_STREQ(E.what(), "Unrecognized PCM wav file");
        EXPECT_EQ(E.ErrorCode, 0);
      }
      break;
    case Outcome::ReadError:
      try {
        LoadWave(Path, Rate, Bits, Channels, Data);
        FAIL() << "loaded";
      } catch (const EReadStreamError& E) {
        EXPECT_STREQ(E.what(), "Stream read error");
      }
      EXPECT_EQ(Data.capacity(), 0u) << "the array was sized before the short read was known";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(HandBuiltFiles, LoadTable, ::testing::ValuesIn(LoadCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(LoadWaveFiles, TheTableHoldsTheExactFiles) {
  // Guards the builder: the files described by their length have that length.
  EXPECT_EQ(SixtyByteOddChunk().size(), 60u);
  Bytes Sixty = SixtyByteOddChunk();
  // The pad byte at offset 47, the "data" header right after it.
  EXPECT_EQ(Sixty[47], 0);
  EXPECT_EQ(std::string(Sixty.begin() + 48, Sixty.begin() + 52), "data");
  EXPECT_EQ(B().Id("RIFF").U32(0).Get().size(), 8u);
  EXPECT_EQ(B().Id("WAVE").Riff().size(), 12u);
}

// Files past 4 GiB, made sparse so they cost no disk: positions and lengths are 64-bit.
class LoadWaveHuge : public ::testing::Test {
 protected:
  void MakeSparse(const std::string& Path, const Bytes& Head, uint64_t Length, uint64_t TailAt, const Bytes& Tail) {
    int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(pwrite(Fd, Head.data(), Head.size(), 0), static_cast<ssize_t>(Head.size()));
    ASSERT_EQ(pwrite(Fd, Tail.data(), Tail.size(), static_cast<off_t>(TailAt)), static_cast<ssize_t>(Tail.size()));
    ASSERT_EQ(ftruncate(Fd, static_cast<off_t>(Length)), 0);
    close(Fd);
  }
  TempDir Dir;
};

TEST_F(LoadWaveHuge, DataChunkBeyond4GiBIsFound) {
  // RIFF size 0xFFFFFFFF, the largest file there can be (2^32 + 7 bytes): a skipped chunk of
  // 0xFFFFFFCF bytes puts the "data" chunk across the 4 GiB mark.
  const uint64_t Length = (1ull << 32) + 7;
  const uint32_t Skip = 0xFFFFFFCF;
  Bytes Head = B().Id("RIFF").U32(0xFFFFFFFF).Id("WAVE").Fmt(2, 96000, 16).Id("big ").U32(Skip).Get();
  ASSERT_EQ(Head.size(), 44u);
  Bytes Tail = B().Chunk("data", D4).Get();
  ASSERT_EQ(44 + uint64_t{Skip} + Tail.size(), Length);
  const std::string Path = Dir / "huge.wav";
  MakeSparse(Path, Head, Length, 44 + uint64_t{Skip}, Tail);
  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  Bytes Data;
  LoadWave(Path, Rate, Bits, Channels, Data);
  EXPECT_EQ(Rate, 96000u);
  EXPECT_EQ(Bits, 16);
  EXPECT_EQ(Channels, 2);
  EXPECT_EQ(Data, D4);
}

TEST_F(LoadWaveHuge, RiffSizeIsNotComparedModulo4GiB) {
  // Length - 8 is 2^32 + 36: its low 32 bits are the RIFF size written, but the sizes differ.
  Bytes Head = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", {}).Riff();
  ASSERT_EQ(Head.size(), 44u);
  const std::string Path = Dir / "wrapped.wav";
  MakeSparse(Path, Head, (1ull << 32) + 44, (1ull << 32) + 43, {0});
  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  Bytes Data;
  try {
    LoadWave(Path, Rate, Bits, Channels, Data);
    FAIL() << "loaded";
  } catch (const EAudioError& E) {
    EXPECT_STREQ(E.what(), "Unrecognized PCM wav file");
  }
}

TEST(CheckWave, PassesOrRaisesUnrecognizedWithCode0) {
  EXPECT_NO_THROW(CheckWave(true));
  try {
    CheckWave(false);
    FAIL() << "no error";
  } catch (const EAudioError& E) {
    EXPECT_STREQ(E.what(), "Unrecognized PCM wav file");
    EXPECT_EQ(E.ErrorCode, 0);
  }
}

}  // namespace
