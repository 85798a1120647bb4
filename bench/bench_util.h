// SPDX-License-Identifier: MIT
#pragma once
// What the benchmark programs share: running a reference program and measuring it, and the rows
// of the summary table that scripts/bench prints at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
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

// Runs a program (no shell) with stdin from /dev/null and stdout to OutPath (stderr kept).
inline TUsage RunProgram(const std::vector<std::string>& Argv, const char* OutPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, OutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TUsage u;
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(rc));
    return u;
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  u.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  u.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.MaxRssKiB = ru.ru_maxrss;
  u.Wakeups = ru.ru_nvcsw;
  u.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!u.Ok) std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
  return u;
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
