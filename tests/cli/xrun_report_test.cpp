// SPDX-License-Identifier: MIT
// tonvale-cli's final line counts only what the device really lost or filled: a recording of the
// length asked for, and the play of the whole file, end with no overrun and no underrun.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"

namespace tonvale {
namespace {

using testing::TRun;

TRun RunCli(const std::string& Dir, const std::vector<std::string>& Args) {
  return testing::TCliProcess(Dir, Args).Wait(20);
}

class CliXrunReport : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tonvale-xrun-report-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  std::string FDir;
};

TEST_F(CliXrunReport, ARecordingOfTheLengthAskedAndItsPlayEndWithNoXrun) {
  const std::string wav = FDir + "/take.wav";
  const TRun rec = RunCli(FDir, {"--driver", "virtual", "record", wav, "-d", "0", "-r", "48000", "-s", "0.5"});
  ASSERT_EQ(rec.Status, 0) << rec.Err;
  EXPECT_NE(rec.Err.find(": 00:00.5, 24000 samples, "), std::string::npos) << rec.Err;
  EXPECT_NE(rec.Err.find(", no overruns\n"), std::string::npos) << "the end of the recording is no overrun: "
                                                                 << rec.Err;
  const TRun play = RunCli(FDir, {"--driver", "virtual", "play", wav, "-d", "0"});
  ASSERT_EQ(play.Status, 0) << play.Err;
  EXPECT_NE(play.Err.find("Played "), std::string::npos) << play.Err;
  EXPECT_EQ(play.Err.find("underruns"), std::string::npos) << "the end of the file is no underrun: " << play.Err;
}

}  // namespace
}  // namespace tonvale
