// SPDX-License-Identifier: MIT
#pragma once
// What the benchmark programs share: running a reference program and measuring it, counting the
// system calls it makes, and the rows of the summary table that scripts/bench prints at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tonvale::bench {

struct TUsage {
  bool Ok = false;
  double Wall = 0;    // seconds
  double Cpu = 0;     // user + system seconds
  long MaxRssKiB = 0;
  long Wakeups = 0;   // voluntary context switches of all its threads: times it went to sleep
};

// Runs a program (no shell) with stdin from /dev/null and stdout to OutPath (stderr kept). With
// StopAfter > 0 (seconds) the program runs in a process group of its own, which gets SIGINT then,
// as a user's Ctrl+C would stop it; a program still running then counts as a success.
inline TUsage RunProgram(const std::vector<std::string>& Argv, const char* OutPath = "/dev/null",
                         double StopAfter = 0) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, OutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (StopAfter > 0) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<char*> args;
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  TUsage u;
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(rc));
    return u;
  }
  int status = 0;
  rusage ru{};
  bool stopped = false;
  if (StopAfter > 0) {
    const auto deadline = start + std::chrono::duration<double>(StopAfter);
    pid_t done = 0;
    while (((done = wait4(pid, &status, WNOHANG, &ru)) == 0 && std::chrono::steady_clock::now() < deadline) ||
           (done < 0 && errno == EINTR))
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      kill(-pid, SIGINT);
      stopped = true;
    } else if (done == pid) {
      pid = -1;  // ended by itself, reaped
    } else {
      std::fprintf(stderr, "cannot wait for %s: %s\n", args[0], std::strerror(errno));
      return u;
    }
  }
  if (pid > 0)
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
  u.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  u.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.MaxRssKiB = ru.ru_maxrss;
  u.Wakeups = ru.ru_nvcsw;
  // A program stopped while it ran did its job, whatever status it then chose.
  u.Ok = stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!u.Ok) std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
  return u;
}

// The system calls a program makes, all its threads and children together, or -1 when it failed
// or nothing could count them. perf counts them in the kernel without slowing the program; where
// perf may not (an unprivileged user, perf_event_paranoid), strace -f -c counts them exactly but
// stops the program at every call: then take no time or CPU figure from the same run. Arguments
// as RunProgram's; the counter's own calls are not counted.
inline long CountSystemCalls(const std::vector<std::string>& Argv, const char* OutPath = "/dev/null",
                             double StopAfter = 0) {
  char report[] = "/tmp/tonvale-syscalls-XXXXXX";
  const int fd = mkstemp(report);
  if (fd < 0) return -1;
  close(fd);
  bool ran = false;  // the program ran under a counter that could count it
  auto counted = [&](std::vector<std::string> Counter, auto Parse) {
    Counter.insert(Counter.end(), Argv.begin(), Argv.end());
    const bool ok = RunProgram(Counter, OutPath, StopAfter).Ok;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);)
      if (const long n = Parse(line); n >= 0) {
        ran = true;
        return ok ? n : -1L;
      }
    return -1L;
  };
  // perf stat -x,: "COUNT,UNIT,EVENT,..."; a count it could not take is not a number.
  long calls = counted({"perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", report, "--"},
                       [](const std::string& Line) {
                         if (Line.find(",raw_syscalls:sys_enter") == std::string::npos) return -1L;
                         char* end = nullptr;
                         const long n = std::strtol(Line.c_str(), &end, 10);
                         return end != Line.c_str() && *end == ',' ? n : -1L;
                       });
  // strace -c: "% time seconds usecs/call calls [errors] total".
  if (!ran)
    calls = counted({"strace", "-f", "-qq", "-c", "-o", report, "--"}, [](const std::string& Line) {
      std::istringstream words(Line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      return w.size() >= 5 && w.back() == "total" ? std::atol(w[3].c_str()) : -1L;
    });
  unlink(report);
  return calls;
}

// One row of the summary table. Lower is better when LowerIsBetter (cost), else higher (speed).
// The ratio is Tonvale / reference; Met compares it with Target in the better direction.
inline void Row(const std::string& Measure, const std::string& Tonvale, const std::string& Reference, double Ratio,
                double Target, bool LowerIsBetter) {
  const bool met = Ratio > 0 && (LowerIsBetter ? Ratio <= Target : Ratio >= Target);
  char ratio[32], target[32];
  std::snprintf(ratio, sizeof ratio, Ratio > 0 ? "%.2f" : "n/a", Ratio);
  std::snprintf(target, sizeof target, "%s %.2f", LowerIsBetter ? "<=" : ">=", Target);
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", Measure.c_str(), Tonvale.c_str(), Reference.c_str(), ratio, target,
              met ? "yes" : "NO");
  std::fflush(stdout);
}

inline std::string Fixed(double Value, const char* Unit, int Digits = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", Digits, Value, Unit);
  return text;
}

}  // namespace tonvale::bench
