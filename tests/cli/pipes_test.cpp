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
#include "tonvale/audio.h"
#include "tonvale/virtual_driver.h"
#include "virtual_scope.h"

extern char** environ;

namespace tonvale {
namespace {

using Clock = std::chrono::steady_clock;
using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Waits until Ready() holds or Seconds pass; returns Ready().
bool WaitFor(const std::function<bool()>& Ready, double Seconds) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Seconds));
  while (!Ready()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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
