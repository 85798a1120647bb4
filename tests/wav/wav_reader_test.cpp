// SPDX-License-Identifier: MIT
// TWaveReader and ReadWaveInfo: every file LoadWave reads gives the same format and bytes in
// pieces of any size; extensible PCM files; streams read front to back with sizes left open; a
// file growing while it is read and one cut short; refusals that say why and when repair helps.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "tonvale/audio.h"
#include "wav_load_cases.h"
#include "wav_test_util.h"

using namespace tonvale;
using namespace wavtest;

namespace {

// Reads the whole data in pieces of Piece bytes.
Bytes ReadAll(TWaveReader& Reader, size_t Piece) {
  // A return of 0 ends the loop, and a short piece adds just the bytes it got. Piece must not be
  // 0, or the first Read returns 0 and the result is empty. On a file still growing, 0 means
  // nothing more for now, so the same reader can be passed in again.
  Bytes out, piece(Piece);
  for (size_t got; (got = Reader.Read(piece.data(), Piece)) != 0;) out.insert(out.end(), piece.begin(), piece.begin() + got);
  return out;
}

// Odd sizes make reads stop in the middle of a frame, and those next to 4096 and 65536 miss round
// buffer sizes by one. The last, 1 MiB, is larger than any data in the load table, so one read
// takes it whole.
const size_t AwkwardPieces[] = {1, 2, 3, 5, 7, 13, 4095, 4097, 65537, 1 << 20};

// The reason a refusal gives, or "" when the file is read.
std::string Refusal(const std::string& Path, bool* Repairable = nullptr) {
  try {
    // Constructing the reader is enough to parse the header; an error raised by a later Read is
    // not seen here.
    TWaveReader reader(Path);
    return "";
  } catch (const EWaveFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Unrecognized PCM wav file: " + error.Reason);
    EXPECT_EQ(error.ErrorCode, 0);
    // Set just on a refusal; when the file reads, the caller's value stays as it was.
    if (Repairable != nullptr) *Repairable = error.Repairable;
    return error.Reason;
  }
}

class ReaderOnLoadTable : public ::testing::TestWithParam<LoadCase> {
 protected:
  TempDir Dir;
};

TEST_P(ReaderOnLoadTable, ReadsWhatLoadWaveReadsAndRefusesTheRest) {
  const LoadCase& c = GetParam();
  const std::string path = Dir / "case.wav";
  WriteFile(path, c.File);
  if (c.Expect != Outcome::Loads) {
    // 32-bit float: refused by LoadWave, read by the reader.
    EXPECT_EQ(Refusal(path) == "", std::string(c.Name) == "FormatTagFloat");
    return;
  }
  for (size_t piece : AwkwardPieces) {
    TWaveReader reader(path);
    EXPECT_EQ(reader.Info().SamplesPerSecond, c.Rate);
    EXPECT_EQ(reader.Info().BitsPerSample, c.Bits);
    EXPECT_EQ(reader.Info().Channels, c.Channels);
    EXPECT_EQ(reader.Info().DataSize, c.Data.size());
    EXPECT_TRUE(reader.Info().SizeKnown);
    EXPECT_FALSE(reader.Info().Extensible);
    EXPECT_EQ(ReadAll(reader, piece), c.Data) << "pieces of " << piece;
    EXPECT_EQ(reader.Position(), c.Data.size());
    EXPECT_EQ(reader.Read(nullptr, 0), 0u);
  }
  const TWaveInfo info = ReadWaveInfo(path);
  EXPECT_EQ(Bytes(c.File.begin() + info.DataOffset, c.File.begin() + info.DataOffset + info.DataSize), c.Data);
}

INSTANTIATE_TEST_SUITE_P(HandBuiltFiles, ReaderOnLoadTable, ::testing::ValuesIn(LoadCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(WaveReaderFiles, ReadsExtensiblePcmOfEverySizeAndChannelCount) {
  TempDir dir;
  for (uint16_t bits : {16, 24, 32}) {
    for (uint16_t channels = 1; channels <= 8; ++channels) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      // 301 frames, so 24-bit mono gives 903 bytes, an odd chunk with no pad behind it. The seed
      // bits + channels differs for each combination, from 17 to 40, so data left over from an
      // earlier round would not match.
      const Bytes data = Noise(size_t{channels} * bits / 8 * 301, bits + channels);
      // One bit for each channel: 3 channels give 7, and the value for 8 channels also has eight
      // bits set.
      const uint32_t mask = channels == 8 ? 0x63F : (1u << channels) - 1;
      const std::string path = dir / "ext.wav";
      WriteFile(path, B().Id("WAVE").Raw(Extensible(channels, 96000, bits, bits, mask).Get()).Chunk("data", data).Riff());
      for (size_t piece : {size_t{3}, size_t{4097}}) {
        TWaveReader reader(path);
        EXPECT_TRUE(reader.Info().Extensible);
        EXPECT_EQ(reader.Info().ChannelMask, mask);
        EXPECT_EQ(reader.Info().BitsPerSample, bits);
        EXPECT_EQ(reader.Info().Channels, channels);
        EXPECT_EQ(reader.Info().SamplesPerSecond, 96000u);
        EXPECT_EQ(ReadAll(reader, piece), data);
      }
    }
  }
}

TEST(WaveReaderFiles, RefusalsSayWhyAndSuggestRepairOnlyWhereItHelps) {
  TempDir dir;
  const Bytes frames = Noise(400, 5);
  struct {
    const char* Name;
    Bytes File;
    std::string Reason;
    bool Repairable;
  } cases[] = {
      {"DoubleFloat", B().Id("WAVE").Fmt(2, 48000, 64, 3).Chunk("data", frames).Riff(),
       "float samples of 64 bits are not read (only 32)", false},
      {"MuLaw", B().Id("WAVE").Fmt(1, 8000, 8, 7).Chunk("data", frames).Riff(), "format tag 7 (mu-law) is not PCM",
       false},
      {"ValidBitsUnequal", B().Id("WAVE").Raw(Extensible(2, 48000, 24, 20, 3).Get()).Chunk("data", frames).Riff(),
       "valid bits 20 differ from the sample size 24", false},
      {"ExtensibleDoubleFloat", B().Id("WAVE").Raw(Extensible(2, 48000, 64, 64, 3, 3).Get()).Chunk("data", frames).Riff(),
       "float samples of 64 bits are not read (only 32)", false},
      {"ExtensibleFloatValidBitsUnequal",
       B().Id("WAVE").Raw(Extensible(2, 48000, 32, 24, 3, 3).Get()).Chunk("data", frames).Riff(),
       "valid bits 24 differ from the sample size 32", false},
      {"ExtensibleADPCM", B().Id("WAVE").Raw(Extensible(2, 48000, 16, 16, 3, 2).Get()).Chunk("data", frames).Riff(),
       "extensible sub-format is not PCM", false},
      {"ExtensibleTooShort", B().Id("WAVE").Fmt(2, 48000, 16, 0xFFFE).Chunk("data", frames).Riff(),
       "extensible fmt chunk of 16 bytes is shorter than 40", false},
      {"NotRiff", B().Id("RIFX").U32(36).Id("WAVE").Fmt(1, 8000, 8).Chunk("data", {}).Get(), "not a RIFF file", false},
      {"NotWave", B().Id("AVI ").Fmt(1, 8000, 8).Chunk("data", {}).Riff(), "RIFF form is not WAVE", false},
      {"Short", B().Id("RIFF").U32(4).Get(), "the file is shorter than a RIFF header", false},
      {"NoFmt", B().Id("WAVE").Chunk("data", frames).Riff(), "no fmt chunk", false},
      {"NoData", B().Id("WAVE").Fmt(1, 8000, 8).Riff(), "no data chunk", false},
      {"FmtCut", B().Id("WAVE").Id("fmt ").U32(16).U16(1).U16(1).Riff(), "fmt chunk runs past the end of the file",
       false},
      // A recorder killed before it wrote the sizes.
      {"KilledPlaceholderSizes", B().Id("RIFF").U32(0x7FFFFFFF).Id("WAVE").Fmt(2, 44100, 16).Id("data")
                                     .U32(0x7FFFFFFF - 36).Raw(frames).Get(),
       "data chunk runs past the end of the file (truncated? try repair)", true},
      {"KilledSizesStillZero", B().Id("RIFF").U32(36).Id("WAVE").Fmt(2, 44100, 16).Id("data").U32(0).Raw(frames).Get(),
       "RIFF size 36 does not match the file's length 444 (unfinished? try repair)", true},
      {"TruncatedExtensible",
       B().Id("RIFF").U32(0).Id("WAVE").Raw(Extensible(2, 48000, 24, 24, 3).Get()).Id("data").U32(6000).Raw(frames)
           .Get(),
       "data chunk runs past the end of the file (truncated? try repair)", true},
      // Repair could not help: the data runs past the end, but before any "fmt " chunk.
      {"TruncatedBeforeFmt", B().Id("RIFF").U32(0).Id("WAVE").Id("data").U32(6000).Raw(frames).Get(),
       "data chunk runs past the end of the file", false},
  };
  for (const auto& c : cases) {
    const std::string path = dir / (std::string(c.Name) + ".wav");
    WriteFile(path, c.File);
    bool repairable = !c.Repairable;
    EXPECT_EQ(Refusal(path, &repairable), c.Reason) << c.Name;
    EXPECT_EQ(repairable, c.Repairable) << c.Name;
    EXPECT_EQ(ReadFile(path), c.File) << c.Name << ": a refusal changes nothing";
    if (c.Repairable) {
      RepairWave(path);
      EXPECT_EQ(Refusal(path), "") << c.Name << ": repaired, it reads";
    }
  }
}

TEST(WaveReaderFiles, SizesLeftOpenInAFileMeanTheDataRunsToItsEnd) {
  TempDir dir;
  const std::string path = dir / "piped.wav";
  const Bytes data = Noise(1001, 8);
  // In a regular file 0xFFFFFFFF in both sizes means left open, not truncated, whereas the
  // 0x7FFFFFFF placeholder in the refusal table is refused with a hint to repair.
  WriteFile(path, B().Id("RIFF").U32(0xFFFFFFFF).Id("WAVE").Fmt(1, 8000, 8).Id("data").U32(0xFFFFFFFF).Raw(data).Get());
  TWaveReader reader(path);
  EXPECT_FALSE(reader.Info().SizeKnown);
  // The size is still given, from the file's length: 1045 - 44 = 1001. SizeKnown says that the
  // header did not state it.
  EXPECT_EQ(reader.Info().DataSize, data.size());
  EXPECT_EQ(ReadAll(reader, 7), data);
}

TEST(WaveReaderFiles, HeaderQueryOfAFileOf4GiBReadsNoData) {
  TempDir dir;
  const std::string path = dir / "huge.wav";
  // Gives 4294967256, a multiple of 4, and leaves room for size + 36 in the 32-bit RIFF field.
  const uint32_t size = 0xFFFFFFFF - 36 - 3;  // whole stereo 16-bit frames
  const Bytes head = B().Id("RIFF").U32(size + 36).Id("WAVE").Fmt(2, 48000, 16).Id("data").U32(size).Get();
  WriteFile(path, head);
  // The sum is 2^32 + 4 and would wrap to 4 in 32 bits, hence the 64-bit size. The part added by
  // truncate is a hole that reads as zeros.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + uint64_t{size})), 0);  // sparse
  const TWaveInfo info = ReadWaveInfo(path);
  EXPECT_EQ(info.DataOffset, 44);
  EXPECT_EQ(info.DataSize, size);
  EXPECT_EQ(info.Channels, 2);
  TWaveReader reader(path);
  // Filled with ones so that the zeros expected below prove that Read wrote the buffer.
  uint8_t first[4] = {1, 1, 1, 1};
  EXPECT_EQ(reader.Read(first, 4), 4u);
  EXPECT_EQ(Bytes(first, first + 4), Bytes(4, 0));
}

// Writes File into a pipe from a thread (closing it after Keep bytes) and reads it through
// /dev/fd/N with pieces of Piece bytes.
struct TPiped {
  TWaveInfo Info;
  // Stays empty when a read raises, since ReadAll's partial result is lost with the exception.
  Bytes Data;
  std::string Refusal;  // the error a read raised
};
// Keep above the file's size sends it whole; a smaller value imitates a sender that died. Info is
// filled before the data is read, so it survives an error in a later Read but not one in the
// constructor.
TPiped ReadThroughPipe(const Bytes& File, size_t Piece, size_t Keep = SIZE_MAX) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  // The writer needs its own thread: a pipe holds a limited amount, and a write larger than that
  // blocks until somebody reads.
  std::thread writer([&] {
    const size_t count = std::min(Keep, File.size());
    for (size_t done = 0; done < count;) {
      // At most 1000 bytes at a time, so larger pieces have to be gathered from several short
      // reads.
      const ssize_t put = write(ends[1], File.data() + done, std::min<size_t>(count - done, 1000));
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    // Closing the write end is what gives the reader its end of file. With sizes left open it
    // would otherwise wait forever.
    close(ends[1]);
  });
  TPiped result;
  try {
    TWaveReader reader("/dev/fd/" + std::to_string(ends[0]));
    result.Info = reader.Info();
    result.Data = ReadAll(reader, Piece);
  } catch (const EWaveFileError& error) {
    result.Refusal = error.Reason;
  }
  // The read end stays open until the writer is done, so its writes never meet a pipe without
  // readers, which would raise SIGPIPE. A file refused early must fit in the pipe's buffer, as
  // nothing drains it after that.
  writer.join();
  close(ends[0]);
  return result;
}

TEST(WaveReaderStreams, ReadFrontToBackWithSizesKnownOrLeftOpen) {
  // Larger than the biggest piece used below and not a multiple of the 4-byte frame, so the last
  // read is short and ends inside a frame.
  const Bytes data = Noise(150001, 3);
  // Shared by the cases, which append to a copy, B(head), and leave this one as it is. The padded
  // LIST makes the reader skip a chunk without seeking.
  const B head = B().Id("WAVE").Chunk("LIST", {'a', 'b', 'c'}).Raw({0}).Fmt(2, 44100, 16);
  struct {
    const char* Name;
    Bytes File;
    bool SizeKnown;
  } cases[] = {
      {"Exact", B(head).Chunk("data", data).Chunk("LIST", {1, 2, 3, 4}).Riff(), true},
      {"DataSizeZero", B().Id("RIFF").U32(0).Raw(B(head).Id("data").U32(0).Raw(data).Get()).Get(), false},
      {"SizesAllOnes", B().Id("RIFF").U32(0xFFFFFFFF).Raw(B(head).Id("data").U32(0xFFFFFFFF).Raw(data).Get()).Get(),
       false},
      {"Placeholder", B().Id("RIFF").U32(0x7FFFFFFF).Raw(B(head).Id("data").U32(0x7FFFFFDB).Raw(data).Get()).Get(),
       false},
  };
  // In the Exact case a LIST chunk follows the data, so equal bytes also show that reading stops
  // at the stated size. In the others the data runs until the pipe closes.
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4097}, size_t{65536}}) {
      const TPiped piped = ReadThroughPipe(c.File, piece);
      EXPECT_EQ(piped.Refusal, "") << c.Name;
      EXPECT_EQ(piped.Info.SizeKnown, c.SizeKnown) << c.Name;
      EXPECT_EQ(piped.Info.Channels, 2) << c.Name;
      EXPECT_EQ(piped.Data, data) << c.Name << ", pieces of " << piece;
    }
  }
}

TEST(WaveReaderStreams, RefusesDataBeforeFmtAndReportsAStreamCutShort) {
  // A pipe cannot go back to the data once fmt is known. The same order in a regular file reads,
  // as DataBeforeFmt in the load table shows.
  EXPECT_EQ(ReadThroughPipe(B().Id("WAVE").Chunk("data", D4).Fmt(1, 8000, 8).Riff(), 4).Refusal,
            "data chunk comes before the fmt chunk in a stream");
  EXPECT_EQ(ReadThroughPipe(B().Id("WAVE").Fmt(1, 8000, 8).Riff(), 4).Refusal, "no data chunk");
  const Bytes data = Noise(5000, 4);
  const Bytes file = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", data).Riff();
  // The header arrives whole and the constructor succeeds; the error comes from Read, once 3000
  // data bytes are through.
  const TPiped cut = ReadThroughPipe(file, 999, 44 + 3000);
  EXPECT_EQ(cut.Refusal, "the data ends after 3000 of its 5000 bytes (cut short)");
  // 20 bytes end right after the fmt chunk's own header, before its block.
  EXPECT_EQ(ReadThroughPipe(file, 999, 20).Refusal, "fmt chunk runs past the end of the file");
}

// A sparse file of Length bytes with Head at its start and Tail at TailAt.
void WriteSparse(const std::string& Path, const Bytes& Head, int64_t TailAt, const Bytes& Tail, int64_t Length) {
  const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(Length)), 0);
  ASSERT_EQ(pwrite(fd, Head.data(), Head.size(), 0), static_cast<ssize_t>(Head.size()));
  ASSERT_EQ(pwrite(fd, Tail.data(), Tail.size(), static_cast<off_t>(TailAt)), static_cast<ssize_t>(Tail.size()));
  close(fd);
}

// The walk looks for chunk headers in the first 4 GiB + 7 bytes, the most a RIFF chunk can hold,
// for LoadWave, the reader and the repair alike: a data chunk whose header ends there is found,
// one a byte further is not. A chunk of almost 4 GiB before it puts it there in a sparse file.
TEST(WaveReaderFiles, ChunkHeadersAreLookedForInTheFirst4GiBOnly) {
  TempDir dir;
  const int64_t limit = int64_t{0xFFFFFFFF} + 8;  // the end of the largest RIFF chunk
  const Bytes one = {0x5A};
  // The largest file LoadWave reads: RIFF size 0xFFFFFFFF, the data header ending 1 byte before
  // the limit, its one byte the file's last. All three read it as LoadWave does.
  {
    const std::string path = dir / "at.wav";
    const int64_t dataAt = limit - 9;
    const Bytes head = B().Id("RIFF").U32(0xFFFFFFFF).Id("WAVE").Fmt(1, 8000, 8).Id("JUNK")
                           .U32(static_cast<uint32_t>(dataAt - 44)).Get();
    WriteSparse(path, head, dataAt, B().Id("data").U32(1).Raw(one).Get(), limit);
    uint32_t rate = 0;
    uint16_t bits = 0, channels = 0;
    Bytes data;
    LoadWave(path, rate, bits, channels, data);
    EXPECT_EQ(data, one);
    TWaveReader reader(path);
    EXPECT_EQ(reader.Info().DataOffset, limit - 1);
    EXPECT_EQ(ReadAll(reader, 7), one);
    EXPECT_FALSE(RepairWave(path).Changed);
  }
  // With the sizes left open the data runs to the end of a file of any length: its header ends at
  // the limit (read) or one byte past it (refused, and no repair helps).
  for (const int64_t headerEnd : {limit, limit + 1}) {
    SCOPED_TRACE("data header ending at " + std::to_string(headerEnd));
    const std::string path = dir / "open.wav";
    const int64_t dataAt = headerEnd - 8;
    // (An odd-sized JUNK chunk is followed by the header itself, where the pad byte would be.)
    const Bytes head = B().Id("RIFF").U32(0xFFFFFFFF).Id("WAVE").Fmt(1, 8000, 8).Id("JUNK")
                           .U32(static_cast<uint32_t>(dataAt - 44)).Get();
    WriteSparse(path, head, dataAt, B().Id("data").U32(0xFFFFFFFF).Raw(Noise(100, 7)).Get(), headerEnd + 100);
    if (headerEnd == limit) {
      TWaveReader reader(path);
      EXPECT_FALSE(reader.Info().SizeKnown);
      EXPECT_EQ(reader.Info().DataOffset, limit);
      EXPECT_EQ(ReadAll(reader, 4096), Noise(100, 7));
    } else {
      bool repairable = true;
      EXPECT_EQ(Refusal(path, &repairable), "no data chunk in the first 4 GiB (the most a RIFF file holds)");
      EXPECT_FALSE(repairable);
      EXPECT_THROW(RepairWave(path), EAudioError);
    }
  }
}

// A stream's headers come one read apiece: it gives up after 65536 of them (a file reads on).
// What follows the refusal is smaller than a pipe's buffer, so the writer ends.
TEST(WaveReaderStreams, GiveUpAfter65536ChunkHeaders) {
  for (const size_t empty : {size_t{65534}, size_t{65535}}) {
    const Bytes file = B().Id("WAVE").Raw(Bytes(8 * empty, 0)).Fmt(1, 8000, 8).Chunk("data", D4).Riff();
    const TPiped piped = ReadThroughPipe(file, 4096);
    if (empty + 2 <= 65536) {
      EXPECT_EQ(piped.Refusal, "");
      EXPECT_EQ(piped.Data, D4);
    } else {
      // The "fmt " chunk was the last header read.
      EXPECT_EQ(piped.Refusal, "no data chunk in the stream's first 65536 chunks or 4 GiB");
    }
  }
}

TEST(WaveReaderFiles, AFileCutShortWhileReadGivesWhatIsThereThenRaises) {
  TempDir dir;
  const std::string path = dir / "cut.wav";
  const Bytes data = Noise(10000, 6);
  WriteFile(path, B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", data).Riff());
  TWaveReader reader(path);
  Bytes piece(4000);
  ASSERT_EQ(reader.Read(piece.data(), piece.size()), 4000u);
  ASSERT_EQ(truncate(path.c_str(), 44 + 6000), 0);
  // 4000 bytes are already read and 6000 remain in the file, so this call returns the 2000 left
  // without an error.
  EXPECT_EQ(reader.Read(piece.data(), piece.size()), 2000u);
  EXPECT_EQ(Bytes(piece.begin(), piece.begin() + 2000), Bytes(data.begin() + 4000, data.begin() + 6000));
  try {
    // The next call raises instead of returning 0, so a cut file cannot pass for one that ended
    // normally.
    reader.Read(piece.data(), piece.size());
    FAIL() << "no error";
  } catch (const EWaveFileError& error) {
    EXPECT_EQ(error.Reason, "the data ends after 6000 of its 10000 bytes (cut short)");
  }
}

TEST(WaveReaderFiles, FollowsARecordingThatGrowsWhileItIsRead) {
  TempDir dir;
  const std::string path = dir / "live.wav";
  const Bytes data = Noise(30000, 9);
  TWaveWriter writer(path, 8000, 16, 1);
  writer.Append(data.data(), 10000);
  TWaveReader reader(path);  // the writer holds the file: the reader still opens it
  Bytes got = ReadAll(reader, 3001);
  EXPECT_EQ(got.size(), 10000u);
  writer.Append(data.data() + 10000, 10000);
  // The same reader goes on after having returned 0, so it must take in the sizes the writer has
  // since put in the header.
  Bytes more = ReadAll(reader, 3001);
  got.insert(got.end(), more.begin(), more.end());
  EXPECT_EQ(reader.Info().DataSize, 20000u);

  // Opened between a piece and its header: the bytes the header does not count yet wait.
  writer.Append(data.data() + 20000, 10000);
  {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const Bytes extra = Noise(50, 1);
    // Puts 50 bytes behind the 30000 that the header counts, as if the next piece had been written
    // but not yet its sizes.
    ASSERT_EQ(pwrite(fd, extra.data(), extra.size(), 44 + 30000), 50);
    close(fd);
  }
  more = ReadAll(reader, 3001);
  got.insert(got.end(), more.begin(), more.end());
  EXPECT_EQ(got, data);
  // With the writer still there, a file longer than its header says opens, and it yields what the
  // header counts.
  TWaveReader late(path);
  EXPECT_EQ(late.Info().DataSize, 30000u);
  EXPECT_EQ(ReadAll(late, 7), data);
  writer.Close();
  // Once the writer has gone, the same bytes are a file whose header does not cover it.
  bool repairable = false;
  // The header says 36 + 30000 while the file has 44 + 30000 + 50 bytes. With the writer closed,
  // that mismatch is refused again.
  EXPECT_EQ(Refusal(path, &repairable), "RIFF size 30036 does not match the file's length 30094 (unfinished? try repair)");
  EXPECT_TRUE(repairable);
}

// Skip goes past what Read would have read, by the same rules (growth, a cut, the end), so a
// caller that maps the file at DataOffset + Position() sees what Read would have given.
TEST(WaveReaderFiles, SkipMovesAsReadWouldWithoutReading) {
  TempDir dir;
  const std::string path = dir / "skip.wav";
  const Bytes data = Noise(30000, 12);
  TWaveWriter writer(path, 8000, 16, 1);
  writer.Append(data.data(), 10000);
  TWaveReader reader(path);
  Bytes piece(3000);
  EXPECT_EQ(reader.Skip(4001), 4001u);
  ASSERT_EQ(reader.Read(piece.data(), 3000), 3000u);
  EXPECT_EQ(piece, Bytes(data.begin() + 4001, data.begin() + 7001));
  EXPECT_EQ(reader.Skip(5000), 2999u) << "up to the data known now";
  EXPECT_EQ(reader.Skip(5000), 0u);
  writer.Append(data.data() + 10000, 20000);  // grows: Skip follows the header as Read does
  const int64_t at = reader.Info().DataOffset + static_cast<int64_t>(reader.Position());
  EXPECT_EQ(reader.Skip(15000), 15000u);
  EXPECT_EQ(reader.Position(), 25000u);
  Bytes mapped(15000);
  ASSERT_EQ(pread(reader.Handle(), mapped.data(), mapped.size(), at), 15000);
  EXPECT_EQ(mapped, Bytes(data.begin() + 10000, data.begin() + 25000)) << "the bytes lie where the reader says";
  writer.Close();

  // Cut short under it: what is there, then the reader's verdict.
  ASSERT_EQ(truncate(path.c_str(), 44 + 27000), 0);
  EXPECT_EQ(reader.Skip(5000), 2000u);
  try {
    reader.Skip(1);
    FAIL() << "no error";
  } catch (const EWaveFileError& error) {
    EXPECT_EQ(error.Reason, "the data ends after 27000 of its 30000 bytes (cut short)");
  }
}

TEST(WaveReaderStreams, SkipOfAStreamIsRefused) {
  const Bytes file = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", Noise(100, 3)).Riff();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(pipeFds[1]);
  TWaveReader reader("/dev/fd/" + std::to_string(pipeFds[0]));
  try {
    reader.Skip(10);
    FAIL() << "no error";
  } catch (const EAudioError& error) {
    EXPECT_STREQ(error.what(), "Can't skip data of a stream");
  }
  Bytes piece(100);
  EXPECT_EQ(reader.Read(piece.data(), 100), 100u) << "and nothing was lost";
  close(pipeFds[0]);
}

}  // namespace
