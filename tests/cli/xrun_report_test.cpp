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

extern char** environ;

namespace tonvale {
namespace {

struct TRun {
  int Status = -1;  // exit code; -1 when it did not end in time
  std::string Err;
};

// Runs tonvale-cli with Args (standard output to /dev/null, standard error to a file in Dir);
// killed and reported as not ended after TimeoutSeconds.
TRun RunCli(const std::string& Dir, const std::vector<std::string>& Args, int TimeoutSeconds = 20) {
  const std::string err = Dir + "/stderr";
  std::vector<std::string> argv{TONVALE_CLI};
  argv.insert(argv.end(), Args.begin(), Args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY),
              e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || e < 0) _exit(126);
    dup2(in, 0), dup2(out, 1), dup2(e, 2);
    execve(raw[0], raw.data(), environ);
    _exit(127);
  }
  TRun r;
  if (pid < 0) return r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    r.Err = "tonvale-cli " + Args.front() + " did not end in " + std::to_string(TimeoutSeconds) + " s";
    return r;
  }
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream f(err);
  std::stringstream text;
  text << f.rdbuf();
  r.Err = text.str();
  return r;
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
