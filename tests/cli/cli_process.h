// SPDX-License-Identifier: MIT
#pragma once
// tonvale-cli run as a separate process by the cli tests: its standard streams where the test
// says, every other descriptor of the test closed in it, and every wait for it bounded.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alsa_home.h"

extern char** environ;

namespace tonvale::testing {

// Polls Ready every 2 ms until it holds or Seconds have passed.
inline bool WaitFor(const std::function<bool()>& Ready, double Seconds) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Seconds));
  while (!Ready()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct TRun {
  int Status = -1;  // exit code; 128 + N when ended by signal N; -1 when it did not end in time
  std::string Out, Err;
  long PeakKiB = 0;  // the most memory the process held
};

// Where the process's standard streams go. A descriptor of -1 means the default: /dev/null for
// input, a file of the test's folder for output and error. OutFile names a file (or a device such
// as /dev/full) for standard output instead.
struct TCliStreams {
  int In = -1;
  int Out = -1;
  std::string OutFile{};
  int Err = -1;
  rlim_t FileSizeLimit = RLIM_INFINITY;
};

class TCliProcess {
 public:
  TCliProcess(const std::string& Dir, const std::vector<std::string>& Args, const TCliStreams& Streams = {})
      : FOut(Streams.OutFile.empty() ? Dir + "/stdout." + std::to_string(++Serial) : Streams.OutFile),
        FErr(Dir + "/stderr." + std::to_string(++Serial)),
        FOutIsFile(Streams.Out < 0 && FOut.rfind("/dev/", 0) != 0),
        FName("tonvale-cli") {
    for (const auto& a : Args) FName += " " + a;
    std::vector<std::string> argv{TONVALE_CLI};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      const int null = open("/dev/null", O_RDWR);
      const int out = Streams.Out >= 0 ? Streams.Out : open(FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = Streams.Err >= 0 ? Streams.Err : open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null < 0 || out < 0 || err < 0) _exit(126);
      dup2(Streams.In >= 0 ? Streams.In : null, 0), dup2(out, 1), dup2(err, 2);
      for (int fd = 3; fd < 1024; ++fd) close(fd);  // the test's ends of its pipes stay the test's
      if (Streams.FileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{Streams.FileSizeLimit, Streams.FileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(raw[0], raw.data(), environ);
      _exit(127);
    }
  }
  ~TCliProcess() {
    if (FPid > 0 && FStatus < 0) {
      kill(FPid, SIGKILL);
      Reap(0);
    }
  }
  TCliProcess(const TCliProcess&) = delete;
  TCliProcess& operator=(const TCliProcess&) = delete;

  pid_t Pid() const { return FPid; }
  void Signal(int Sig) const { kill(FPid, Sig); }

  // Whether the program ended within Seconds; Status() is then its status.
  bool Ended(double Seconds) {
    return FStatus >= 0 || WaitFor([&] { return Reap(WNOHANG); }, Seconds);
  }
  int Status() const { return FStatus; }

  // Waits up to Seconds for the program to end; one that does not is killed, and the test fails
  // saying so.
  TRun Wait(double Seconds = 120) {
    TRun r;
    if (!Ended(Seconds)) {
      ADD_FAILURE() << FName << " did not end within " << Seconds << " s";
      kill(FPid, SIGKILL);
      Reap(0);
      FStatus = -1;
      FKilled = true;
    }
    r.Status = FKilled ? -1 : FStatus;
    r.PeakKiB = FPeakKiB;
    if (FOutIsFile) r.Out = Text(FOut);
    r.Err = Err();
    return r;
  }

  std::string Err() const { return Text(FErr); }
  // Whether the program's main thread waits in poll: past its start, on a descriptor.
  bool Polling() const { return Text("/proc/" + std::to_string(FPid) + "/wchan") == "do_sys_poll"; }
  // Where the program's descriptor on File stands (how far a device has read its input file);
  // -1 while it holds none.
  int64_t OffsetIn(const std::string& File) const {
    std::error_code error;
    const std::string proc = "/proc/" + std::to_string(FPid);
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
      if (std::filesystem::read_symlink(entry.path(), error) != File) continue;
      const std::string info = Text(proc + "/fdinfo/" + entry.path().filename().string());
      return info.rfind("pos:", 0) == 0 ? std::stoll(info.substr(4)) : -1;
    }
    return -1;
  }
  // Whether the program holds File open.
  bool Holds(const std::string& File) const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(FPid) + "/fd", error))
      if (std::filesystem::read_symlink(entry.path(), error) == File) return true;
    return false;
  }

 private:
  static std::string Text(const std::string& File) {
    const auto bytes = ReadFileBytes(File);
    return {bytes.begin(), bytes.end()};
  }
  bool Reap(int Options) {
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    while ((done = wait4(FPid, &status, Options, &usage)) < 0 && errno == EINTR) {
    }
    if (done != FPid) return false;
    FPeakKiB = usage.ru_maxrss;
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  static inline int Serial = 0;
  std::string FOut, FErr;
  bool FOutIsFile;
  std::string FName;
  pid_t FPid = -1;
  int FStatus = -1;
  long FPeakKiB = 0;
  bool FKilled = false;
};

}  // namespace tonvale::testing
