// SPDX-License-Identifier: MIT
// TWaveWriter: a file written in pieces is SaveWave's file for the same data and is valid after
// every piece; write errors name the path and the reason and keep what was appended before; a
// writer killed at any moment leaves a file that sox reads and that LoadWave reads, after
// RepairWave where the kill fell between a piece and its header update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "format_case.h"
#include "tonvale/audio.h"
#include "wav_posix_util.h"

using namespace tonvale;
using namespace wavtest;

namespace {

struct Loaded {
  uint32_t Rate = 0;
  uint16_t Bits = 0;
  uint16_t Channels = 0;
  Bytes Data;
};
Loaded Load(const std::string& Path) {
  Loaded L;
  LoadWave(Path, L.Rate, L.Bits, L.Channels, L.Data);
  return L;
}

// What LoadWave makes of the file's bytes now, while a writer still holds it (and keeps our
// own streams out): as if the writer were killed at this moment.
Loaded LoadAsLeft(const std::string& Path) {
  const std::string Copy = Path + ".as-left";
  WriteFile(Copy, ReadFile(Path));
  Loaded L = Load(Copy);
  std::filesystem::remove(Copy);
  return L;
}

bool IsPrefix(const Bytes& Part, const Bytes& Whole) {
  return Part.size() <= Whole.size() && std::equal(Part.begin(), Part.end(), Whole.begin());
}

// Ignores SIGXFSZ and restores the file size limit and the signal when it goes.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &Ignore, &FSignal);
    getrlimit(RLIMIT_FSIZE, &FSaved);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    sigaction(SIGXFSZ, &FSignal, nullptr);
  }
  bool Set(rlim_t Bytes) {
    rlimit Small = FSaved;
    Small.rlim_cur = Bytes;
    return setrlimit(RLIMIT_FSIZE, &Small) == 0;
  }
  bool Lift() { return setrlimit(RLIMIT_FSIZE, &FSaved) == 0; }

 private:
  struct sigaction FSignal {};
  rlimit FSaved{};
};

class WaveWriterTest : public ::testing::Test {
 protected:
  TempDir Dir;
};

using Format = tonvale::test::TFormatCase;

class WriterFormats : public WaveWriterTest, public ::testing::WithParamInterface<Format> {};

TEST_P(WriterFormats, PiecesMakeSaveWavesFileAndEveryPrefixLoads) {
  const Format& F = GetParam();
  const Bytes Data = Noise(70001, F.Rate);
  const std::string Saved = Dir / "saved.wav", Written = Dir / "written.wav";
  const size_t Pieces[] = {0, 1, 3, 4096, 1, 65536 - 4101, 0, 7};
  size_t Done = 0;
  {
    TWaveWriter W(Written, F.Rate, F.Bits, F.Channels);
    EXPECT_EQ(W.FileName(), Written);
    for (size_t Piece : Pieces) {
      W.Append(Data.data() + Done, Piece);
      Done += Piece;
      ASSERT_EQ(W.DataSize(), Done);
      SaveWave(Saved, F.Rate, F.Bits, F.Channels, Bytes(Data.begin(), Data.begin() + Done));
      ASSERT_EQ(ReadFile(Written), ReadFile(Saved)) << "after " << Done << " bytes";
      ASSERT_EQ(LoadAsLeft(Written).Data.size(), Done);
    }
    W.Append(Bytes(Data.begin() + Done, Data.end()));
    W.Close();
  }
  SaveWave(Saved, F.Rate, F.Bits, F.Channels, Data);
  EXPECT_EQ(ReadFile(Written), ReadFile(Saved));
  Loaded L = Load(Written);
  EXPECT_EQ(L.Rate, F.Rate);
  EXPECT_EQ(L.Bits, F.Bits);
  EXPECT_EQ(L.Channels, F.Channels);
  EXPECT_EQ(L.Data, Data);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterFormats,
                         ::testing::Values(Format{"Stereo16At48000", 48000, 16, 2}, Format{"Mono8At8000", 8000, 8, 1},
                                           Format{"Stereo12BitAlign3", 8000, 12, 2},
                                           Format{"ProductsWrap", 0xFFFFFFFF, 65535, 65535}),
                         tonvale::test::TCaseName());

TEST_F(WaveWriterTest, RefusesToGrowPastTheLimitAndWritesNothing) {
  const std::string Path = Dir / "limit.wav";
  TWaveWriter W(Path, 8000, 8, 1);
  W.Append({1, 2, 3});
  const Bytes Before = ReadFile(Path);
  const uint8_t Byte = 0;
  // Refused before a byte is read, so a short buffer can stand for a huge one.
  for (uint64_t Count : {MaxWaveDataSize - 2, MaxWaveDataSize, uint64_t{SIZE_MAX}}) {
    try {
      W.Append(&Byte, static_cast<size_t>(Count));
      ADD_FAILURE() << "appended " << Count;
    } catch (const EAudioError& E) {
      EXPECT_STREQ(E.what(), "Data too large for a PCM wav file");
      EXPECT_EQ(E.ErrorCode, 0);
    }
  }
  EXPECT_EQ(W.DataSize(), 3u);
  EXPECT_EQ(ReadFile(Path), Before);
  W.Append(&Byte, 1);  // what fits still goes
  EXPECT_EQ(LoadAsLeft(Path).Data, (Bytes{1, 2, 3, 0}));
}

TEST_F(WaveWriterTest, CreateErrorsNameThePathAndTheReason) {
  try {
    TWaveWriter W(Dir / "missing/x.wav", 8000, 8, 1);
    FAIL() << "created";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + (Dir / "missing/x.wav") + "\". No such file or directory");
  }
}

// A piece the file size limit cuts short: the error names the file and the reason, the file is
// as it was before the piece (valid, every earlier byte), and a later piece may go on.
TEST_F(WaveWriterTest, AShortWriteKeepsEveryEarlierByteAndTheWriterGoesOn) {
  const Bytes Data = Noise(3000, 9);
  struct {
    const char* Name;
    rlim_t Limit;
  } Cases[] = {{"CutInsideThePiece", 44 + 1000 + 123}, {"NoRoomAtAll", 44 + 1000}};
  for (const auto& C : Cases) {
    const std::string Path = Dir / (std::string(C.Name) + ".wav");
    FileSizeLimit Limit;
    TWaveWriter W(Path, 8000, 16, 2);
    W.Append(Data.data(), 1000);
    ASSERT_TRUE(Limit.Set(C.Limit));
    try {
      W.Append(Data.data() + 1000, 1000);
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const EWriteStreamError& E) {
      EXPECT_EQ(std::string(E.what()), "Cannot write file \"" + Path + "\". File too large") << C.Name;
      EXPECT_EQ(E.SystemError, EFBIG) << C.Name;
    }
    ASSERT_TRUE(Limit.Lift());
    EXPECT_EQ(W.DataSize(), 1000u) << C.Name;
    EXPECT_EQ(std::filesystem::file_size(Path), 1044u) << C.Name;
    EXPECT_EQ(LoadAsLeft(Path).Data, Bytes(Data.begin(), Data.begin() + 1000)) << C.Name;
    W.Append(Data.data() + 1000, 2000);
    W.Close();
    EXPECT_EQ(Load(Path).Data, Data) << C.Name;
  }
}

TEST_F(WaveWriterTest, AFullDiskKeepsEveryEarlierByte) {
  const std::string Mount = Dir / "small";
  std::filesystem::create_directory(Mount);
  std::optional<std::string> Failure = InSmallTmpfs(Mount, 256 << 10, [&]() -> std::string {
    const std::string Path = Mount + "/rec.wav";
    const Bytes Block = Noise(8192, 4);
    uint64_t Appended = 0;
    std::string Error;
    {
      TWaveWriter W(Path, 44100, 16, 2);
      for (int I = 0; I < 100 && Error.empty(); ++I) {
        try {
          W.Append(Block);
          Appended += Block.size();
        } catch (const EWriteStreamError& E) {
          Error = E.what();
        }
      }
    }
    if (Error.empty()) return "the disk never filled";
    if (Error != "Cannot write file \"" + Path + "\". No space left on device") return "message: " + Error;
    if (Appended == 0) return "nothing fitted";
    Loaded L = Load(Path);
    if (L.Data.size() != Appended) return "holds " + std::to_string(L.Data.size()) + " of " + std::to_string(Appended);
    for (size_t At = 0; At < L.Data.size(); At += Block.size())
      if (!std::equal(Block.begin(), Block.end(), L.Data.begin() + At)) return "a block changed";
    return "";
  });
  if (!Failure) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*Failure, "");
}

TEST_F(WaveWriterTest, AFileRemovedOrReplacedUnderItsNameIsAWriteError) {
  const std::string Path = Dir / "gone.wav";
  for (bool Replace : {false, true}) {
    TWaveWriter W(Path, 8000, 8, 1);
    W.Append({1, 2, 3, 4});
    if (Replace)
      WriteFile(Dir / "other", {9}), std::filesystem::rename(Dir / "other", Path);
    else
      std::filesystem::remove(Path);
    // The writer looks for its name about once a second, not on every piece.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    try {
      W.Append({5, 6});
      ADD_FAILURE() << "appended to a file without a name";
    } catch (const EWriteStreamError& E) {
      EXPECT_EQ(std::string(E.what()), "Cannot write file \"" + Path + "\". No such file or directory");
    }
    EXPECT_EQ(W.DataSize(), 4u);
  }
}

TEST_F(WaveWriterTest, CloseFlushesAndAClosedWriterRefusesMore) {
  const std::string Path = Dir / "closed.wav";
  TWaveWriter W(Path, 8000, 8, 1);
  W.Append({1, 2});
  W.Flush();
  W.Close();
  for (auto Call : {+[](TWaveWriter& W) { W.Append({3}); }, +[](TWaveWriter& W) { W.Flush(); },
                    +[](TWaveWriter& W) { W.Close(); }}) {
    try {
      Call(W);
      ADD_FAILURE() << "a closed writer went on";
    } catch (const EAudioError& E) {
      EXPECT_STREQ(E.what(), "The wav file is closed");
    }
  }
  EXPECT_EQ(Load(Path).Data, (Bytes{1, 2}));
  {
    TWaveWriter Dropped(Path, 8000, 8, 1);
    Dropped.Append({7, 8, 9});
  }  // destroyed without Close: nothing appended is lost
  EXPECT_EQ(Load(Path).Data, (Bytes{7, 8, 9}));
}

// A stream of a given length is SaveWave's file byte for byte; one of an unknown length (or of
// more than a file holds) leaves both sizes open.
TEST_F(WaveWriterTest, AStreamIsWrittenFrontToBackWithItsSizesGivenOrOpen) {
  const Bytes Data = Noise(1000, 8000);
  const std::string Saved = Dir / "saved.wav";
  SaveWave(Saved, 8000, 16, 2, Data);
  Bytes Open = ReadFile(Saved);
  for (const size_t At : {4, 5, 6, 7, 40, 41, 42, 43}) Open[At] = 0xFF;
  struct Case {
    uint64_t Size;
    Bytes Expected;
  };
  for (const Case& C : {Case{Data.size(), ReadFile(Saved)}, Case{TWaveWriter::UnknownSize, Open},
                        Case{MaxWaveDataSize + 1, Open}}) {
    SCOPED_TRACE(C.Size);
    Bytes Sent;
    TWaveWriter W([&](const void* P, size_t N) { Sent.insert(Sent.end(), (const uint8_t*)P, (const uint8_t*)P + N); },
                  8000, 16, 2, C.Size);
    EXPECT_EQ(Sent.size(), 44u);  // the header at once
    W.Append(Data.data(), 999);
    W.Append(Data.data() + 999, 1);
    W.Flush();
    W.Close();
    EXPECT_EQ(W.DataSize(), Data.size());
    EXPECT_EQ(Sent, C.Expected);
  }
}

TEST_F(WaveWriterTest, AStreamTakesNoMoreThanItsHeaderGivesAndAClosedOneNothing) {
  Bytes Sent;
  TWaveWriter W([&](const void* P, size_t N) { Sent.insert(Sent.end(), (const uint8_t*)P, (const uint8_t*)P + N); },
                8000, 8, 1, 3);
  W.Append({1, 2});
  try {
    W.Append({3, 4});
    ADD_FAILURE() << "appended past the size given";
  } catch (const EAudioError& E) {
    EXPECT_STREQ(E.what(), "More data than the wav stream's header gives");
  }
  W.Append({3});
  W.Close();
  EXPECT_THROW(W.Append({}), EAudioError);
  EXPECT_EQ(Bytes(Sent.begin() + 44, Sent.end()), (Bytes{1, 2, 3}));
}

// A child appends pieces and is killed at a random moment; the file, repaired where LoadWave
// refuses it, holds a prefix of what was written that covers every piece whose Append returned.
// sox reads the killed file as it was left.
TEST_F(WaveWriterTest, AWriterKilledAtAnyMomentLeavesItsPiecesReadable) {
  const bool HaveSox = RunProgram({"sox", "--version"}, Dir.Path()).ExitCode == 0;
  const Bytes Source = Noise(4 << 20, 21);
  const std::string Path = Dir / "killed.wav";
  // Written by the child after every Append: the data bytes it holds (-1: not created yet).
  auto* Appended = static_cast<std::atomic<int64_t>*>(
      mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Appended, MAP_FAILED);
  const unsigned Seed = std::random_device{}();
  std::mt19937 Random(Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  int Repaired = 0, SoxRuns = 0, Finished = 0;
  for (int Round = 0; Round < 24; ++Round) {
    std::filesystem::remove(Path);
    Appended->store(-1);
    const unsigned ChildSeed = Random();
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      std::mt19937 Pieces(ChildSeed);
      try {
        TWaveWriter W(Path, 48000, 16, 2);
        Appended->store(0);
        size_t Done = 0;
        while (Done < Source.size()) {
          const size_t Piece = std::min<size_t>(4 * (1 + Pieces() % 512), Source.size() - Done);
          W.Append(Source.data() + Done, Piece);
          Done += Piece;
          Appended->store(static_cast<int64_t>(Done));
        }
      } catch (...) {
        _exit(1);
      }
      pause();  // all written: wait for the kill
      _exit(0);
    }
    while (Appended->load() < 0 && waitpid(Pid, nullptr, WNOHANG) == 0) usleep(100);
    usleep(Random() % 15000);
    ASSERT_EQ(kill(Pid, SIGKILL), 0);
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the writer failed before it was killed";
    const auto Before = static_cast<size_t>(Appended->load());
    Finished += Before == Source.size();

    if (HaveSox && Round % 4 == 0) {
      ++SoxRuns;
      RunResult R = RunProgram({"sox", "-t", "wav", Path, "-t", "raw", Dir / "sox.raw"}, Dir.Path());
      ASSERT_EQ(R.ExitCode, 0) << R.Err;
      const Bytes Raw = ReadFile(Dir / "sox.raw");
      EXPECT_GE(Raw.size(), Before);
      EXPECT_TRUE(IsPrefix(Raw, Source)) << "round " << Round;
    }
    Loaded L;
    try {
      L = Load(Path);
    } catch (const EAudioError&) {
      TWaveRepair R = RepairWave(Path);
      EXPECT_TRUE(R.Changed);
      ++Repaired;
      L = Load(Path);
    }
    EXPECT_EQ(L.Rate, 48000u);
    EXPECT_GE(L.Data.size(), Before) << "round " << Round;
    EXPECT_TRUE(IsPrefix(L.Data, Source)) << "round " << Round;
  }
  munmap(Appended, sizeof(std::atomic<int64_t>));
  std::cout << "[ killed 24 writers: " << Finished << " after their last piece, " << Repaired
            << " needed repair, sox read " << SoxRuns << " ]\n";
}

}  // namespace
