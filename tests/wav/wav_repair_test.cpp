// SPDX-License-Identifier: MIT
// RepairWave: files whose header sizes a killed recorder left wrong are made to cover their whole
// frames and then load; files it cannot make strictly valid are refused and left untouched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tonvale/audio.h"
#include "wav_test_util.h"

using namespace tonvale;
using namespace wavtest;

namespace {

// Runs RepairWave on files with wrong sizes and compares its report, the bytes left on disk and
// what LoadWave then reads. Header builds the plain 44-byte start, Repairable lists the files that
// can be mended, and the Repair suite checks them one by one. The RepairWaveFiles tests cover the
// rest: a valid file, refused ones, paths that are no regular file, data over the limit and a file
// still being written. Most cases share these 1000 bytes as their audio.
const Bytes Frames = Noise(4 * 250, 31);  // 250 stereo 16-bit frames

// The 44-byte header with the two sizes given.
B Header(uint32_t RiffSize, uint32_t DataSize, uint16_t Channels = 2, uint16_t Bits = 16) {
  // For N data bytes the matching sizes are 36 + N and N, so Header(1036, 1000) before Frames
  // would need no repair. The rate is fixed at 44100, which the Repair suite expects from its
  // cases.
  return B().Id("RIFF").U32(RiffSize).Id("WAVE").Fmt(Channels, 44100, Bits).Id("data").U32(DataSize);
}

// The frames with bytes at At that read as the header of a chunk larger than the rest: "wxyz".
Bytes LooksLikeAChunkAt(size_t At) {
  Bytes Out = Frames;
  const uint8_t Header[8] = {'w', 'x', 'y', 'z', 0x00, 0x00, 0x10, 0x00};
  std::copy(Header, Header + 8, Out.begin() + static_cast<std::ptrdiff_t>(At));
  return Out;
}

struct RepairCase {
  const char* Name;
  Bytes File;
  Bytes Data;  // what loads afterwards
  uint64_t Dropped = 0;
  size_t Trailer = 0;  // bytes of chunks after the data, kept as they are
};
void PrintTo(const RepairCase& C, std::ostream* Out) { *Out << C.Name; }

std::vector<RepairCase> Repairable() {
  Bytes Odd = Frames;
  Odd.insert(Odd.end(), {1, 2, 3});  // an unfinished frame
  return {
      {"SizesStillZero", Header(36, 0).Raw(Frames).Get(), Frames},
      {"SizesOfAnEarlierPiece", Header(36 + 400, 400).Raw(Frames).Get(), Frames},
      {"DataSizeNewRiffStale", Header(36 + 400, 1000).Raw(Frames).Get(), Frames},
      {"PlaceholderSizes", Header(0x7FFFFFFF, 0x7FFFFFFF - 36).Raw(Frames).Get(), Frames},
      {"UnfinishedLastFrameCutOff", Header(36, 0).Raw(Odd).Get(), Frames, 3},
      {"NoDataYet", Header(0xFFFFFFFF, 0xFFFFFFFF).Get(), {}},
      {"ChunksBeforeTheDataKept",
       B().Id("RIFF").U32(0).Id("WAVE").Chunk("LIST", {'a', 'b', 'c'}).Raw({0}).Id("fmt ").U32(18).U16(1).U16(2)
           .U32(44100).U32(176400).U16(4).U16(16).U16(0).Chunk("fact", {0, 0, 0, 0}).Id("data").U32(0).Raw(Frames)
           .Get(),
       Frames},
      {"MonoEightBitOddLength", Header(36, 0, 1, 8).Raw({9, 8, 7}).Get(), {9, 8, 7}},
      // A complete data chunk followed by whole chunks to the end: only the RIFF size was wrong.
      {"CompleteDataThenAListChunk",
       Header(36 + 1000, 1000).Raw(Frames).Chunk("LIST", Bytes(36, 'x')).Get(), Frames, 0, 44},
      {"CompleteDataThenASecondDataChunk",
       Header(0, 1000).Raw(Frames).Chunk("data", Bytes(16, 7)).Chunk("id3 ", {1, 2, 3}).Raw({0}).Get(), Frames, 0,
       24 + 12},
      {"CompleteDataRiffSizeStale", Header(36, 1000).Raw(Frames).Get(), Frames},
      // A complete data chunk followed by a chunk cut short: the data keeps its size, the cut chunk
      // stays as it is (LoadWave reads past it), and none of it becomes audio.
      {"CompleteDataThenAListCutShort",
       Header(36 + 1000 + 8 + 100, 1000).Raw(Frames).Id("LIST").U32(100).Raw(Bytes(62, 't')).Get(), Frames, 0, 70},
      {"CompleteDataThenAListCutShortRiffSizeStale",
       Header(36 + 1000, 1000).Raw(Frames).Id("LIST").U32(100).Raw(Bytes(62, 't')).Get(), Frames, 0, 70},
      {"CompleteDataThenAWholeListThenAnId3CutShort",
       Header(0, 1000).Raw(Frames).Chunk("LIST", Bytes(20, 'x')).Id("id3 ").U32(500).Raw(Bytes(10, 3)).Get(), Frames,
       0, 28 + 18},
      {"CompleteDataThenAnUnknownChunkCutShortTheRiffSizeCovers",
       Header(36 + 1000 + 8 + 300, 1000).Raw(Frames).Id("abcd").U32(300).Raw(Bytes(20, 1)).Get(), Frames, 0, 28},
      {"CompleteDataThenAChunkHeaderCutShortTheRiffSizeCovers",
       Header(36 + 1000 + 8 + 300, 1000).Raw(Frames).Raw({'L', 'I', 'S', 'T', 0x2C, 0x01}).Get(), Frames, 0, 6},
      {"CompleteOddDataPaddedThenAListCutShort",
       Header(36 + 1001 + 1 + 8 + 50, 1001, 1, 8).Raw(Noise(1001, 4)).Raw({0}).Id("LIST").U32(50).Raw(Bytes(5, 'n'))
           .Get(),
       Noise(1001, 4), 0, 14},
      // A stale data size with audio after it that begins like a chunk cut short: the RIFF size
      // ends where the data chunk does, so no more was meant to follow, and it is audio.
      {"StaleSizeThenAudioThatLooksLikeAChunk",
       Header(36 + 400, 400).Raw(LooksLikeAChunkAt(400)).Get(), LooksLikeAChunkAt(400)},
      {"SizesStillZeroThenAudioThatLooksLikeAChunk",
       Header(36 + 5000, 0).Raw(LooksLikeAChunkAt(0)).Get(), LooksLikeAChunkAt(0)},
      // The frame comes from channels and bits per sample, whatever the block align says.
      {"BlockAlignBogus",
       B().Id("RIFF").U32(0).Id("WAVE").Id("fmt ").U32(16).U16(1).U16(2).U32(44100).U32(176400).U16(65535).U16(16)
           .Id("data").U32(0).Raw(Frames).Raw({1, 2}).Get(),
       Frames, 2},
      {"BlockAlignZero",
       B().Id("RIFF").U32(0).Id("WAVE").Id("fmt ").U32(16).U16(1).U16(2).U32(44100).U32(0).U16(0).U16(16).Id("data")
           .U32(0).Raw(Frames).Get(),
       Frames},
  };
}

class Repair : public ::testing::TestWithParam<RepairCase> {
 protected:
  TempDir Dir;
};

TEST_P(Repair, CoversTheWholeFramesAndLoads) {
  const RepairCase& C = GetParam();
  const std::string Path = Dir / "killed.wav";
  WriteFile(Path, C.File);
  TWaveRepair R = RepairWave(Path);
  EXPECT_TRUE(R.Changed);
  EXPECT_EQ(R.DataSize, C.Data.size());
  EXPECT_EQ(R.Dropped, C.Dropped);
  // Reads the little-endian RIFF size from the original image. The top byte is widened before its
  // shift because 0xFF << 24, as in NoDataYet, does not fit an int.
  EXPECT_EQ(R.OldRiffSize, uint32_t(C.File[4] | C.File[5] << 8 | C.File[6] << 16 | uint32_t(C.File[7]) << 24));
  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  Bytes Data;
  LoadWave(Path, Rate, Bits, Channels, Data);
  EXPECT_EQ(Rate, 44100u);
  EXPECT_EQ(Data, C.Data);
  // Everything before the data is as it was.
  const Bytes After = ReadFile(Path);
  // Only an unfinished frame may leave the file and nothing is added: data of odd length, as in
  // MonoEightBitOddLength, gets no pad byte.
  ASSERT_EQ(After.size(), C.File.size() - C.Dropped);
  // Counted from the end, since chunks before the data move its start. With a 44-byte trailer:
  // 1088 - 1000 - 44 = 44.
  const size_t DataAt = After.size() - C.Data.size() - C.Trailer;
  // Leaves out the two fields a repair may rewrite, the RIFF size at offset 4 and the data size in
  // the 4 bytes before the data.
  EXPECT_TRUE(std::equal(After.begin() + 8, After.begin() + DataAt - 4, C.File.begin() + 8));
  EXPECT_TRUE(std::equal(After.begin() + DataAt, After.end(), C.File.begin() + DataAt)) << "data and trailer kept";
  EXPECT_FALSE(RepairWave(Path).Changed) << "a second repair finds nothing to do";
}

INSTANTIATE_TEST_SUITE_P(KilledRecordings, Repair, ::testing::ValuesIn(Repairable()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RepairWaveFiles, AFileThatLoadsIsLeftAsItIs) {
  TempDir Dir;
  const std::string Path = Dir / "fine.wav";
  // A trailing chunk after the data, as some writers add: valid, so not taken for audio.
  const Bytes File = B().Id("WAVE").Fmt(2, 44100, 16).Chunk("data", Frames).Chunk("LIST", {1, 2, 3, 4}).Riff();
  WriteFile(Path, File);
  TWaveRepair R = RepairWave(Path);
  EXPECT_FALSE(R.Changed);
  // The report gives the data size even when nothing was changed.
  EXPECT_EQ(R.DataSize, Frames.size());
  EXPECT_EQ(ReadFile(Path), File);
}

TEST(RepairWaveFiles, RefusesWhatItCannotMakeValidAndChangesNothing) {
  TempDir Dir;
  // The sizes in these files are wrong as well, so what refuses them is the flaw in their name.
  // NoWholeFrames has one 4-bit channel, half a byte for a frame. Extensible has the tag but a
  // 16-byte fmt; with the full 40-byte block such a file can be repaired, as the reader's tests
  // show.
  struct {
    const char* Name;
    Bytes File;
    std::string Message;
  } Cases[] = {
      {"Empty", {}, "Unrecognized PCM wav file"},
      {"ShorterThanItsHeader", B().Id("RIFF").U32(0).Raw({'W', 'A'}).Get(), "Unrecognized PCM wav file"},
      {"NotRiff", B().Id("RIFX").U32(0).Id("WAVE").Fmt(2, 44100, 16).Id("data").U32(0).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
      {"NotWave", B().Id("RIFF").U32(0).Id("AVI ").Fmt(2, 44100, 16).Id("data").U32(0).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
      {"FloatSamples", B().Id("RIFF").U32(0).Id("WAVE").Fmt(2, 44100, 32, 3).Id("data").U32(0).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
      {"Extensible", B().Id("RIFF").U32(0).Id("WAVE").Fmt(2, 44100, 16, 0xFFFE).Id("data").U32(0).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
      {"NoWholeFrames", B().Id("RIFF").U32(0).Id("WAVE").Fmt(1, 8000, 4).Id("data").U32(0).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
      {"DataBeforeFmt", B().Id("RIFF").U32(0).Id("WAVE").Id("data").U32(0).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
      {"NoDataChunk", B().Id("RIFF").U32(0).Id("WAVE").Fmt(2, 44100, 16).Get(), "Unrecognized PCM wav file"},
      {"ChunkBeforeDataRunsPastTheEnd",
       B().Id("RIFF").U32(0).Id("WAVE").Fmt(2, 44100, 16).Id("LIST").U32(5000).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
      {"FmtCutShort", B().Id("RIFF").U32(0).Id("WAVE").Id("fmt ").U32(14).U16(1).U16(2).U32(44100).U32(0).U16(4)
                          .Id("data").U32(0).Raw(Frames).Get(),
       "Unrecognized PCM wav file"},
  };
  for (const auto& C : Cases) {
    const std::string Path = Dir / (std::string(C.Name) + ".wav");
    WriteFile(Path, C.File);
    try {
      RepairWave(Path);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << C.Name << ": repaired";
    } catch (const EAudioError& E) {
      EXPECT_EQ(E.what(), C.Message) << C.Name;
      EXPECT_EQ(E.ErrorCode, 0) << C.Name;
    }
    EXPECT_EQ(ReadFile(Path), C.File) << C.Name;
  }
}

TEST(RepairWaveFiles, RefusesWhatIsNoFile) {
  TempDir Dir;
  ASSERT_EQ(mkfifo((Dir / "pipe").c_str(), 0600), 0);
  // Opening a fifo to read can block while it has no writer, and /dev/zero never ends, so
  // RepairWave has to turn both away without waiting or reading to an end.
  for (const std::string& Path : {Dir / "pipe", std::string("/dev/zero")}) {
    try {
      RepairWave(Path);
      ADD_FAILURE() << "repaired " << Path;
    } catch (const EAudioError& E) {
      EXPECT_STREQ(E.what(), "Unrecognized PCM wav file") << Path;
    }
  }
}

TEST(RepairWaveFiles, RefusesDataBeyondTheLimit) {
  TempDir Dir;
  const std::string Path = Dir / "huge.wav";
  const Bytes Head = Header(36, 0).Get();
  {
    int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(write(Fd, Head.data(), Head.size()), static_cast<ssize_t>(Head.size()));
    // Sparse: one frame more than the largest data chunk, costing no disk.
    ASSERT_EQ(ftruncate(Fd, static_cast<off_t>(44 + MaxWaveDataSize + 1 + 4)), 0);
    close(Fd);
  }
  try {
    RepairWave(Path);
    FAIL() << "repaired";
  } catch (const EAudioError& E) {
    EXPECT_STREQ(E.what(), "Data too large for a PCM wav file");
  }
  // The same length as set above, 44 + MaxWaveDataSize + 1 + 4: the refusal did not cut the file.
  EXPECT_EQ(std::filesystem::file_size(Path), 44 + MaxWaveDataSize + 5);
  // Reads back just the header, the one part that was written; the rest is a hole.
  Bytes After(Head.size());
  std::ifstream(Path, std::ios::binary).read(reinterpret_cast<char*>(After.data()), static_cast<std::streamsize>(After.size()));
  EXPECT_EQ(After, Head);
}

TEST(RepairWaveFiles, OpenErrorsNameThePathAndAFileBeingWrittenIsLeftAlone) {
  TempDir Dir;
  try {
    RepairWave(Dir / "none.wav");
    ADD_FAILURE() << "repaired a missing file";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot open file \"" + (Dir / "none.wav") + "\". No such file or directory");
  }
  const std::string Path = Dir / "live.wav";
  // W must live until the end of the test, because its hold on the file is what makes RepairWave
  // fail.
  TWaveWriter W(Path, 8000, 8, 1);
  W.Append({1, 2, 3});
  try {
    RepairWave(Path);
    ADD_FAILURE() << "repaired a file being written";
  } catch (const EFOpenError& E) {
    // This is the system's text for EAGAIN: RepairWave gives up at once instead of waiting for the
    // writer to finish.
    EXPECT_EQ(std::string(E.what()), "Cannot open file \"" + Path + "\". Resource temporarily unavailable");
  }
}

}  // namespace
