// SPDX-License-Identifier: MIT
// tonvale-cli at an end of a pipe or a FIFO whose other end stalls or comes late, and play on a
// virtual device (in this process) where what was played is known exactly: a file that grows
// while it plays, a device that goes away.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "alsa_home.h"
#include "cli.h"
#include "cli_process.h"
#include "tonvale/audio.h"
#include "tonvale/virtual_driver.h"
#include "virtual_scope.h"

extern char** environ;

namespace tonvale {
namespace {

using Clock = std::chrono::steady_clock;
using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TCliProcess;
using testing::WaitFor;
using testing::WriteFileBytes;

// A 44-byte PCM WAV header; Data 0xFFFFFFFF leaves both sizes open, as a recorder writing to a
// pipe leaves them.
std::vector<uint8_t> Header(uint32_t Rate, uint16_t Bits, uint16_t Channels, uint32_t Data) {
  std::vector<uint8_t> h(44);
  const auto put = [&](size_t At, uint32_t V, int N) {
    for (int i = 0; i < N; ++i) h[At + i] = static_cast<uint8_t>(V >> (8 * i));
  };
  const uint16_t align = static_cast<uint16_t>(Channels * Bits / 8);
  std::memcpy(&h[0], "RIFF", 4);
  put(4, Data == 0xFFFFFFFF ? Data : Data + 36, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put(16, 16, 4), put(20, 1, 2), put(22, Channels, 2), put(24, Rate, 4), put(28, Rate * align, 4);
  put(32, align, 2), put(34, Bits, 2);
  std::memcpy(&h[36], "data", 4);
  put(40, Data, 4);
  return h;
}

// Appends Size bytes at Data to File.
void Append(const std::string& File, const uint8_t* Data, size_t Size) {
  std::ofstream(File, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
}

// The seconds of the first time ("02:03.4") after Before in Text; -1 when there is none.
double ShownSeconds(const std::string& Text, const std::string& Before) {
  std::smatch m;
  if (!std::regex_search(Text, m, std::regex(Before + R"(: (\d+):(\d+\.\d))"))) return -1;
  return std::stoi(m[1]) * 60 + std::stod(m[2]);
}

// ---- tonvale-cli as a process, on the virtual driver --------------------------------------

// tonvale-cli on the virtual driver with the given standard input and output (-1: /dev/null
// for input, a file for output).
class TCli : public TCliProcess {
 public:
  TCli(const std::string& Dir, const std::vector<std::string>& Args, int In, int Out)
      : TCliProcess(Dir, OnVirtual(Args), {.In = In, .Out = Out}) {}

 private:
  static std::vector<std::string> OnVirtual(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"--driver", "virtual"});
    return Args;
  }
};

class CliPipesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // A pipe whose ends the test closes at its end.
  void Pipe(int& Read, int& Write) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Read = p[0], Write = p[1];
    fds.push_back(p[0]), fds.push_back(p[1]);
  }
  static int Queued(int Fd) {
    int n = -1;
    return ioctl(Fd, FIONREAD, &n) == 0 ? n : -1;
  }
  std::string Path(const std::string& File) const { return home.PathOf(File); }

  testing::TAlsaTestHome home;  // a private folder and HOME
  std::vector<int> fds;
};

// A stop ends record and play within a fraction of a second also while the other end of their
// pipe stalls (the program then waits on the pipe); the final line says it was stopped. The
// deadline is generous: the fault was a wait until the other end closed.
class CliStopOnAPipe : public CliPipesTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliStopOnAPipe, EndsRecordIntoAReaderThatStoppedReadingWithWhatThePipeTookValid) {
  int in = -1, out = -1;
  Pipe(in, out);
  TCli cli(home.Dir(), {"record", "-", "-r", "48000", "-b", "16", "-c", "2"}, -1, out);
  close(out), fds[1] = -1;
  // Nobody reads: the pipe fills, and the next write has to wait.
  ASSERT_TRUE(WaitFor([&] { return Queued(in) >= 60000; }, 20)) << Queued(in) << " bytes in the pipe";
  cli.Signal(GetParam());
  const bool ended = cli.Ended(3);
  std::vector<uint8_t> taken;
  if (!ended) close(in), fds[0] = -1;  // the end of a stalled recording
  uint8_t buffer[65536];
  for (ssize_t n; ended && (n = read(in, buffer, sizeof buffer)) > 0;) taken.insert(taken.end(), buffer, buffer + n);
  ASSERT_TRUE(ended) << "record ran on after the signal while its reader did not read";
  const std::string err = cli.Err();
  EXPECT_EQ(cli.Status(), 0) << err;
  EXPECT_EQ(err.find("reader closed"), std::string::npos) << err;
  // What the pipe took is a stream of the recording's format, with the samples the line counts.
  WriteFileBytes(Path("taken.wav"), taken);
  const TWaveInfo info = ReadWaveInfo(Path("taken.wav"));
  EXPECT_EQ(info.SamplesPerSecond, 48000u);
  EXPECT_FALSE(info.SizeKnown);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(, (\d+) samples, 48000 Hz, 16-bit, stereo \(stopped\))"))) << err;
  EXPECT_EQ(info.DataSize / 4, std::stoull(m[1]));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopOnAPipe, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& Info) { return Info.param == SIGINT ? "Interrupt" : "Terminate"; });

TEST_F(CliPipesTest, AStopEndsPlayFromAWriterThatStoppedWriting) {
  std::vector<uint8_t> wav = Header(8000, 16, 2, 0xFFFFFFFF);
  const std::vector<uint8_t> data = PatternBytes(4 * 800, 3);  // a tenth of a second
  wav.insert(wav.end(), data.begin(), data.end());
  struct TCase {
    const char* Name;
    size_t Written;  // before the writer stalls
    const char* Says;
  };
  for (const TCase& c : {TCase{"after a tenth of a second", wav.size(), "Played standard input: 00:00."},
                         TCase{"inside the header", 20, "Played standard input: 00:00.0 (stopped)\n"}}) {
    SCOPED_TRACE(c.Name);
    int in = -1, out = -1;
    Pipe(in, out);
    ASSERT_EQ(write(out, wav.data(), c.Written), static_cast<ssize_t>(c.Written));
    TCli cli(home.Dir(), {"play", "-"}, in, -1);
    // The writer writes nothing more but stays; play takes what there is and waits for more.
    ASSERT_TRUE(WaitFor([&] { return cli.Polling() || cli.Ended(0); }, 20)) << "play did not wait on the pipe";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the tenth of a second plays
    cli.Signal(SIGTERM);
    const bool ended = cli.Ended(3);
    close(out), fds.back() = -1;
    ASSERT_TRUE(ended) << "play ran on after SIGTERM while its writer did not write";
    EXPECT_EQ(cli.Status(), 0) << cli.Err();
    EXPECT_NE(cli.Err().find(c.Says), std::string::npos) << cli.Err();
    EXPECT_NE(cli.Err().find("(stopped)"), std::string::npos) << cli.Err();
  }
}

// A FIFO that its reader opens before any writer does is waited for, as cat waits for it: the
// writer that comes later finds the reader there and its file is read.
TEST_F(CliPipesTest, AFifoOpenedBeforeItsWriterIsWaitedFor) {
  std::vector<uint8_t> wav = Header(8000, 16, 1, 1600);
  const std::vector<uint8_t> data = PatternBytes(1600, 5);  // a tenth of a second
  wav.insert(wav.end(), data.begin(), data.end());
  struct TCase {
    std::vector<std::string> Args;
    std::string Says;
  };
  const std::string fifo = Path("late.wav");
  for (const TCase& c : {TCase{{"info", fifo}, ""}, TCase{{"play", fifo}, "Played " + fifo + ": 00:00.1 of 00:00.1"}}) {
    SCOPED_TRACE(c.Args.front());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int out = -1, info = -1;
    Pipe(info, out);
    TCli cli(home.Dir(), c.Args, -1, out);
    // The program is there first: it holds the FIFO before a writer opens it.
    ASSERT_TRUE(WaitFor([&] { return cli.Holds(fifo) || cli.Ended(0); }, 20)) << "the program did not open the FIFO";
    ASSERT_FALSE(cli.Ended(0)) << "it did not wait for a writer: " << cli.Err();
    int writer = -1;  // opens only while a reader holds the FIFO
    WaitFor([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 5);
    ASSERT_GE(writer, 0) << "no reader held the FIFO when its writer came: " << cli.Err();
    EXPECT_EQ(write(writer, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
    close(writer);
    ASSERT_TRUE(cli.Ended(20));
    EXPECT_EQ(cli.Status(), 0) << cli.Err();
    close(out), fds.back() = -1;
    char text[4096] = {};
    (void)!read(info, text, sizeof text - 1);
    if (c.Args.front() == "info") {
      EXPECT_NE(std::string(text).find("PCM WAV, 8000 Hz, 16-bit, mono"), std::string::npos) << text;
    }
    EXPECT_NE(cli.Err().find(c.Says), std::string::npos) << cli.Err();
    std::filesystem::remove(fifo);
  }
}

// The wait for a FIFO's writer ends at a stop: play ends cleanly, info as its signal ends it.
TEST_F(CliPipesTest, AStopEndsTheWaitForAFifosWriter) {
  struct TCase {
    std::vector<std::string> Args;
    int Signal, Status;
  };
  const std::string fifo = Path("never.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const TCase& c : {TCase{{"play", fifo}, SIGTERM, 0}, TCase{{"play", fifo}, SIGINT, 0},
                         TCase{{"info", fifo}, SIGINT, 128 + SIGINT}}) {
    SCOPED_TRACE(c.Args.front() + " " + strsignal(c.Signal));
    TCli cli(home.Dir(), c.Args, -1, -1);
    ASSERT_TRUE(WaitFor([&] { return cli.Holds(fifo) || cli.Ended(0); }, 20)) << "the program did not open the FIFO";
    // Had it taken the FIFO for an empty one, it would have ended already.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(cli.Ended(0)) << cli.Err();
    cli.Signal(c.Signal);
    ASSERT_TRUE(cli.Ended(3)) << "a stop did not end the wait for a writer";
    EXPECT_EQ(cli.Status(), c.Status) << cli.Err();
    if (c.Status == 0) {
      EXPECT_EQ(cli.Err(), "Played " + fifo + ": 00:00.0 (stopped)\n");
    }
    // Nobody holds the FIFO now: a writer that comes is told so instead of waiting for ever.
    EXPECT_LT(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(errno, ENXIO);
  }
}

// ---- play in this process, on a virtual device -------------------------------------------

class PlayOnVirtualDevice : public ::testing::Test {
 protected:
  // Plays File on device 0 on this thread while Drive runs on another; play's verdict (its exit
  // code) and its final line.
  int Play(const std::string& File, const std::function<void(const std::atomic<bool>& Done)>& Drive,
           std::string& Line) {
    std::atomic<bool> done{false};
    std::thread driver([&] { Drive(done); });
    ::testing::internal::CaptureStderr();
    int code = cli::ExitOk;
    try {
      cli::TPlayOptions options;
      options.File = File;
      options.Device = "0";
      code = cli::Play(options);
    } catch (const cli::TCliError& e) {
      std::fprintf(stderr, "tonvale-cli: %s\n", e.what());
      code = e.Code;
    }
    Line = ::testing::internal::GetCapturedStderr();
    done = true;
    driver.join();
    return code;
  }
  std::string Path(const std::string& File) const { return home.PathOf(File); }

  testing::TAlsaTestHome home;
  TVirtualScope driver;
};

// A recording kept in a file (both sizes left open) plays as it grows; when play catches up with
// its writer inside a sample, the bytes of that sample are kept for when the rest comes, so the
// samples after it are the file's own, not shifted by the bytes that were there.
TEST_F(PlayOnVirtualDevice, AGrowingFileThatEndsInsideASamplePlaysWholeSamplesAfterIt) {
  driver->AddOutput({.Name = "Speakers"});  // manual clock: the test lets the time pass
  const uint32_t align = 6;                 // 24-bit stereo
  const std::vector<uint8_t> data = PatternBytes(align * 40000, 9);
  // The first block, then a thousand samples and half of one: where play catches up.
  const size_t first = 65536 / align * align + 1000 * align + 3;
  const std::string file = Path("growing.wav");
  WriteFileBytes(file, Header(48000, 24, 2, 0xFFFFFFFF));
  Append(file, data.data(), first);
  std::string line;
  const int code = Play(file, [&](const std::atomic<bool>& Done) {
    // Play has lent both blocks it asks for before the device starts: the second ends inside a sample.
    if (!WaitFor([&] { return driver->QueuedCount(TWaveDirection::Output, 0) == 2 || Done; }, 20)) return;
    Append(file, data.data() + first, data.size() - first);
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!Done && Clock::now() < until) {
      driver->AdvanceMs(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }, line);
  ASSERT_EQ(code, cli::ExitOk) << line;
  const std::vector<uint8_t> played = driver->Played(0).Raw;
  ASSERT_EQ(played.size(), data.size()) << line;
  EXPECT_TRUE(played == data) << "the samples after the one the file ended in are not the file's";
}

// The device goes away while it plays: the final line says what it had played then (to the last
// tenth of a second it reported), not what it had played when the first blocks came back.
TEST_F(PlayOnVirtualDevice, ADeviceThatGoesAwaySaysWhatItPlayed) {
  driver->AddOutput({.Name = "Speakers"});
  driver->SetClockRate(1);  // real time, as a sound card plays
  SaveWave(Path("long.wav"), 48000, 16, 2, PatternBytes(48000 * 4 * 20, 11));
  size_t played = 0;
  std::string line;
  const int code = Play(Path("long.wav"), [&](const std::atomic<bool>& Done) {
    if (!WaitFor([&] { return driver->Played(0).Raw.size() >= 48000 * 4 * 6 / 5 || Done; }, 30)) return;
    driver->SetClockRate(0);  // held where it is, so that what it played is known
    played = driver->Played(0).Raw.size();
    // Play asks it where it is (twice: the first answer may be from before it was held).
    const size_t asked = driver->CallCount("waveOutGetPosition");
    WaitFor([&] { return driver->CallCount("waveOutGetPosition") >= asked + 2 || Done; }, 5);
    driver->Unplug(TWaveDirection::Output, 0);
  }, line);
  EXPECT_EQ(code, cli::ExitFailed) << line;
  EXPECT_NE(line.find("playback failed"), std::string::npos) << line;
  ASSERT_GE(played, 48000u * 4 * 6 / 5) << line;
  const double shown = ShownSeconds(line, "Played " + Path("long.wav"));
  const double truth = static_cast<double>(played) / (48000 * 4);
  EXPECT_LE(shown, truth) << line;
  EXPECT_GE(shown, truth - 0.2) << line << "after " << truth << " s were played";
}

}  // namespace
}  // namespace tonvale
