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
