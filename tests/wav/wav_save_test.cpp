// SPDX-License-Identifier: MIT
// SaveWave writes exactly the 44-byte header and the data; both routines report the file
// layer's errors naming the full path; the file is always closed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <fstream>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

#include "format_case.h"
#include "tonvale/audio.h"
#include "wav_posix_util.h"

using namespace tonvale;
using namespace wavtest;

namespace {

class SaveWaveTest : public ::testing::Test {
 protected:
  TempDir Dir;
};

struct HeaderCase : tonvale::test::TFormatCase {
  uint32_t AvgBytesPerSec;
  uint16_t BlockAlign;
};

class SaveHeader : public SaveWaveTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(SaveHeader, WritesTheExactFile) {
  const HeaderCase& H = GetParam();
  for (size_t N : {size_t{0}, size_t{3}, size_t{1000}}) {
    const Bytes Data = Noise(N, 7);
    const std::string Path = Dir / "out.wav";
    SaveWave(Path, H.Rate, H.Bits, H.Channels, Data);
    Bytes Expected = B().Id("RIFF").U32(static_cast<uint32_t>(N + 36)).Id("WAVE")
                         .Id("fmt ").U32(16).U16(1).U16(H.Channels).U32(H.Rate).U32(H.AvgBytesPerSec)
                         .U16(H.BlockAlign).U16(H.Bits).Id("data").U32(static_cast<uint32_t>(N)).Raw(Data).Get();
    EXPECT_EQ(ReadFile(Path), Expected) << "N = " << N;

    uint32_t Rate = 0;
    uint16_t Bits = 0, Channels = 0;
    Bytes Back = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    LoadWave(Path, Rate, Bits, Channels, Back);
    EXPECT_EQ(Rate, H.Rate);
    EXPECT_EQ(Bits, H.Bits);
    EXPECT_EQ(Channels, H.Channels);
    EXPECT_EQ(Back, Data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveHeader,
    ::testing::Values(HeaderCase{{"Stereo16At44100", 44100, 16, 2}, 176400, 4},
                      HeaderCase{{"Mono8At8000", 8000, 8, 1}, 8000, 1},
                      // (Channels x Bits) div 8, not Channels x (Bits div 8):
                      HeaderCase{{"Mono4BitAlign0", 8000, 4, 1}, 4000, 0},
                      HeaderCase{{"Stereo12BitAlign3", 8000, 12, 2}, 24000, 3},
                      // Products modulo 2^32; the block align keeps its low 16 bits.
                      HeaderCase{{"ProductsWrap", 0xFFFFFFFF, 65535, 65535}, 16383, 49152},
                      HeaderCase{{"AllZero", 0, 0, 0}, 0, 0}),
    tonvale::test::TCaseName());

// Everything that arrives on Fd until its writers are gone.
Bytes Drain(int Fd) {
  Bytes out;
  uint8_t piece[8192];
  for (ssize_t got; (got = read(Fd, piece, sizeof piece)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    out.insert(out.end(), piece, piece + got);
  }
  return out;
}

// Whether thread Tid of this process is asleep (in a FIFO's open, where the caller put it).
bool ThreadSleeps(pid_t Tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(Tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Into a pipe, SaveWave writes the same bytes as into a file, front to back: more than the pipe
// holds, so the reader takes them while they are written. The FIFO's reader is already waiting
// in its open when the save begins, as `cat < fifo` started first would be.
TEST_F(SaveWaveTest, WritesIntoAFifoAndAPipeOnStandardOutput) {
  const Bytes data = Noise(300000, 12);
  SaveWave(Dir / "file.wav", 44100, 16, 2, data);
  const Bytes expected = ReadFile(Dir / "file.wav");

  const std::string fifo = Dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes arrived;
  std::atomic<pid_t> readerTid{0};
  std::thread reader([&] {
    readerTid = gettid();
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    arrived = Drain(fd);
    close(fd);
  });
  for (int i = 0; i < 5000 && (readerTid == 0 || !ThreadSleeps(readerTid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SaveWave(fifo, 44100, 16, 2, data);
  reader.join();
  EXPECT_EQ(arrived, expected) << "through a FIFO";

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // standard output is the pipe
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    int status = 0;
    try {
      SaveWave("/dev/stdout", 44100, 16, 2, data);
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  close(ends[1]);
  arrived = Drain(ends[0]);
  close(ends[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SaveWave raised in the child";
  EXPECT_EQ(arrived, expected) << "through a pipe on standard output";
  EXPECT_EQ(FolderNames(Dir.Path()), (std::vector<std::string>{"fifo", "file.wav"})) << "nothing left beside";
}

TEST_F(SaveWaveTest, ReplacesALongerFile) {
  const std::string Path = Dir / "old.wav";
  WriteFile(Path, Noise(5000, 3));
  SaveWave(Path, 8000, 8, 1, {1, 2, 3});
  EXPECT_EQ(ReadFile(Path).size(), 47u);
}

TEST_F(SaveWaveTest, CreateErrorsNameTheFullPathAndTheReason) {
  WriteFile(Dir / "plain", {1});
  struct {
    std::string Name, Reason;
  } Cases[] = {
      {Dir / "missing/x.wav", "No such file or directory"},
      {Dir / "plain/x.wav", "Not a directory"},
      {Dir.Path(), "Is a directory"},
  };
  for (const auto& C : Cases) {
    try {
      SaveWave(C.Name, 8000, 8, 1, {1});
      ADD_FAILURE() << "saved " << C.Name;
    } catch (const EFCreateError& E) {
      EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + C.Name + "\". " + C.Reason);
    }
  }
}

TEST_F(SaveWaveTest, ErrorsOfARelativeNameShowItAbsolute) {
  const std::string Cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
  std::string CreateMsg, OpenMsg;
  try {
    SaveWave("./sub/../missing/x.wav", 8000, 8, 1, {});
  } catch (const EFCreateError& E) {
    CreateMsg = E.what();
  }
  try {
    uint32_t R;
    uint16_t Bt, C;
    Bytes D;
    LoadWave("nothere.wav", R, Bt, C, D);
  } catch (const EFOpenError& E) {
    OpenMsg = E.what();
  }
  ASSERT_EQ(chdir(Cwd.c_str()), 0);
  const std::string Real = std::filesystem::canonical(Dir.Path());
  EXPECT_EQ(CreateMsg, "Cannot create file \"" + Real + "/missing/x.wav\". No such file or directory");
  EXPECT_EQ(OpenMsg, "Cannot open file \"" + Real + "/nothere.wav\". No such file or directory");
}

TEST_F(SaveWaveTest, OpenErrorsNameTheFullPathAndTheReason) {
  struct {
    std::string Name, Reason;
  } Cases[] = {
      {Dir / "none.wav", "No such file or directory"},
      {Dir.Path(), "Is a directory"},
  };
  for (const auto& C : Cases) {
    uint32_t Rate = 0;
    uint16_t Bits = 0, Channels = 0;
    Bytes Data;
    try {
      LoadWave(C.Name, Rate, Bits, Channels, Data);
      ADD_FAILURE() << "loaded " << C.Name;
    } catch (const EFOpenError& E) {
      EXPECT_EQ(std::string(E.what()), "Cannot open file \"" + C.Name + "\". " + C.Reason);
    }
  }
}

TEST_F(SaveWaveTest, AFileBeingReadCannotBeReplaced) {
  const std::string Path = Dir / "held.wav";
  SaveWave(Path, 8000, 8, 1, {1, 2});
  TFileStream Reader(Path, TFileStream::TMode::OpenRead);
  try {
    SaveWave(Path, 8000, 8, 1, {3});
    FAIL() << "replaced a file held open";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(std::string(E.what()), "Cannot create file \"" + Path + "\". Resource temporarily unavailable");
  }
  EXPECT_EQ(ReadFile(Path).size(), 46u) << "the held file was truncated";
}

// A write that the system cuts short (here: the file size limit) raises the write error; the
// file being replaced keeps every byte and nothing partial is left beside it.
TEST_F(SaveWaveTest, ShortWriteRaisesAndKeepsTheOldFile) {
  const std::string Path = Dir / "short.wav";
  const Bytes Old = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", Noise(10, 1)).Riff();
  struct sigaction Ignore {}, Saved{};
  Ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &Ignore, &Saved), 0);
  rlimit Limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Limit), 0);
  for (bool HadOld : {true, false}) {
    for (rlim_t Max : {rlim_t{20}, rlim_t{44}, rlim_t{1000}}) {
      std::filesystem::remove(Path);
      if (HadOld) WriteFile(Path, Old);
      rlimit Small = Limit;
      Small.rlim_cur = Max;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
      std::string Msg;
      try {
        SaveWave(Path, 8000, 16, 2, Noise(4000, 5));
      } catch (const EWriteStreamError& E) {
        Msg = E.what();
      }
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limit), 0);
      EXPECT_EQ(Msg, "Stream write error") << "limit " << Max;
      if (HadOld) {
        EXPECT_EQ(ReadFile(Path), Old) << "limit " << Max;
        EXPECT_EQ(FolderNames(Dir.Path()), std::vector<std::string>{"short.wav"}) << "limit " << Max;
      } else {
        EXPECT_TRUE(FolderNames(Dir.Path()).empty()) << "limit " << Max;
      }
    }
  }
  sigaction(SIGXFSZ, &Saved, nullptr);
}

// The same on a disk that is really full: a tmpfs of 64 KiB, mounted in a mount namespace of
// the child's own.
TEST_F(SaveWaveTest, FullDiskKeepsTheOldFile) {
  const std::string Mount = Dir / "small";
  std::filesystem::create_directory(Mount);
  std::optional<std::string> Failure = InSmallTmpfs(Mount, 64 << 10, [&]() -> std::string {
    const std::string Path = Mount + "/take.wav";
    const Bytes OldData = Noise(20000, 3);
    SaveWave(Path, 22050, 16, 1, OldData);
    try {
      SaveWave(Path, 22050, 16, 1, Noise(100000, 4));
      return "a save larger than the disk succeeded";
    } catch (const EWriteStreamError& E) {
      if (std::string(E.what()) != "Stream write error") return std::string("message: ") + E.what();
    }
    uint32_t Rate = 0;
    uint16_t Bits = 0, Channels = 0;
    Bytes Back;
    LoadWave(Path, Rate, Bits, Channels, Back);
    if (Back != OldData || Rate != 22050) return "the old recording changed";
    if (FolderNames(Mount) != std::vector<std::string>{"take.wav"}) return "a partial file was left behind";
    SaveWave(Path, 22050, 16, 1, Noise(30000, 5));  // what fits still saves
    LoadWave(Path, Rate, Bits, Channels, Back);
    return Back == Noise(30000, 5) ? "" : "the smaller save did not land";
  });
  if (!Failure) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*Failure, "");
}

// Saves of one path from two threads, with loads in between: every load and the final file hold
// one whole recording or the other, never a mix or a cut. A save that finds the file held by the
// other one fails at once and changes nothing.
TEST_F(SaveWaveTest, ConcurrentSavesOfOnePathNeverLeaveATornFile) {
  const std::string Path = Dir / "both.wav";
  const Bytes Data[2] = {Noise(200000, 11), Noise(150001, 12)};
  SaveWave(Path, 8000, 8, 1, Data[0]);
  std::atomic<int> Saved{0}, Torn{0}, Stop{0};
  // A refused save takes microseconds, so a saver that retried at once could spend every try
  // inside one load on a slow machine: it backs off, and goes on until it has saved a few times.
  auto Saver = [&](int Which) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int Mine = 0;
    for (int I = 0; I < 40 || (Mine < 3 && std::chrono::steady_clock::now() < Deadline); ++I) {
      try {
        SaveWave(Path, 8000, 8, 1, Data[Which]);
        ++Saved;
        ++Mine;
      } catch (const EFCreateError&) {  // held by the other save or a load at that moment
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    }
  };
  std::thread Loader([&] {
    while (!Stop) {
      uint32_t Rate = 0;
      uint16_t Bits = 0, Channels = 0;
      Bytes Back;
      try {
        LoadWave(Path, Rate, Bits, Channels, Back);
        if (Back != Data[0] && Back != Data[1]) ++Torn;
      } catch (const EFOpenError&) {  // held by a save
      } catch (const std::exception&) {
        ++Torn;
      }
      // Room between loads: a reader that never lets go would starve every save.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread A(Saver, 0), Bt(Saver, 1);
  A.join();
  Bt.join();
  Stop = 1;
  Loader.join();
  EXPECT_GT(Saved.load(), 0);
  EXPECT_EQ(Torn.load(), 0);
  const Bytes Final = ReadFile(Path);
  EXPECT_TRUE(Final.size() == Data[0].size() + 44 || Final.size() == Data[1].size() + 44);
  EXPECT_EQ(FolderNames(Dir.Path()), std::vector<std::string>{"both.wav"});
}

TEST_F(SaveWaveTest, NoDescriptorIsLeftOpenOnAnyPath) {
  const std::string Good = Dir / "good.wav", Bad = Dir / "bad.wav";
  SaveWave(Good, 8000, 8, 1, {1, 2, 3});
  WriteFile(Bad, B().Id("WAVE").Fmt(1, 8000, 8).Riff());
  const size_t Before = OpenDescriptorCount();
  for (int I = 0; I < 50; ++I) {
    uint32_t Rate;
    uint16_t Bits, Channels;
    Bytes Data;
    SaveWave(Good, 8000, 8, 1, {1, 2, 3});
    LoadWave(Good, Rate, Bits, Channels, Data);
    EXPECT_THROW(LoadWave(Bad, Rate, Bits, Channels, Data), EAudioError);
    EXPECT_THROW(LoadWave(Dir / "none", Rate, Bits, Channels, Data), EFOpenError);
    EXPECT_THROW(SaveWave(Dir / "no/such", 8000, 8, 1, {}), EFCreateError);
  }
  EXPECT_EQ(OpenDescriptorCount(), Before);
}

// The format's limit: data of 0xFFFFFFFF - 36 bytes, about 4 GiB, round-trips, and one byte more
// is refused. Costs 8 GiB of memory and 4 GiB of disk, so it runs only when asked:
// TONVALE_WAV_LARGE_TESTS=1.
TEST_F(SaveWaveTest, LargestDataRoundTrips) {
  const char* Flag = std::getenv("TONVALE_WAV_LARGE_TESTS");
  if (!Flag || std::string(Flag) != "1") GTEST_SKIP() << "set TONVALE_WAV_LARGE_TESTS=1 to run";
  const size_t N = 0xFFFFFFFFull - 36;
  const std::string Path = Dir / "largest.wav";
  {
    Bytes Data(N + 1);  // one byte over the limit first: refused before any file is made
    try {
      SaveWave(Dir / "over.wav", 48000, 16, 2, Data);
      ADD_FAILURE() << "saved data beyond the format's limit";
    } catch (const EAudioError& E) {
      EXPECT_STREQ(E.what(), "Data too large for a PCM wav file");
      EXPECT_EQ(E.ErrorCode, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(Dir / "over.wav"));
    Data.pop_back();
    for (size_t I = 0; I < N; I += 4093) Data[I] = static_cast<uint8_t>(I / 4093);
    Data[N - 1] = 0x5A;
    SaveWave(Path, 48000, 16, 2, Data);
  }
  EXPECT_EQ(std::filesystem::file_size(Path), N + 44);
  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  Bytes Back;
  LoadWave(Path, Rate, Bits, Channels, Back);
  ASSERT_EQ(Back.size(), N);
  for (size_t I = 0; I < N; I += 4093) ASSERT_EQ(Back[I], static_cast<uint8_t>(I / 4093)) << I;
  EXPECT_EQ(Back[N - 1], 0x5A);
  std::filesystem::remove(Path);
}

}  // namespace
