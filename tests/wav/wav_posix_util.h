// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the WAV tests that need a POSIX system: running a program (no shell) with its output
// captured, a small tmpfs of a child's own, counting descriptors.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wav_test_util.h"

extern char** environ;

namespace wavtest {

struct RunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs Argv[0] (looked up on PATH) with exactly these arguments: no shell. Standard output and
// error go to files in Dir and are returned.
inline RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& Dir) {
  const std::string OutPath = Dir + "/.run-stdout", ErrPath = Dir + "/.run-stderr";
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> Args;
  for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Pid = 0;
  RunResult R;
  int Rc = posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) {
    R.Err = std::string("cannot start ") + Argv[0] + ": " + std::strerror(Rc);
    return R;
  }
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.Out = ReadText(OutPath);
  R.Err = ReadText(ErrPath);
  return R;
}

// Runs Body in a child process that has a tmpfs of Size bytes mounted on Dir, in a mount
// namespace of its own (nothing outside sees it, and it goes with the child). Returns Body's
// answer ("" for success; an exception's text otherwise), or nothing where no tmpfs can be
// mounted (no CAP_SYS_ADMIN).
inline std::optional<std::string> InSmallTmpfs(const std::string& Dir, size_t Size,
                                               const std::function<std::string()>& Body) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t Pid = fork();
  if (Pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (Pid == 0) {
    close(Pipe[0]);
    std::string Answer = "\x01";  // cannot mount
    if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", Dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(Size)).c_str()) == 0) {
      try {
        Answer = Body();
      } catch (const std::exception& E) {
        Answer = std::string("raised: ") + E.what();
      }
    }
    size_t Done = 0;
    while (Done < Answer.size()) {
      ssize_t N = write(Pipe[1], Answer.data() + Done, Answer.size() - Done);
      if (N <= 0) break;
      Done += static_cast<size_t>(N);
    }
    _exit(0);
  }
  close(Pipe[1]);
  std::string Answer;
  char Buf[256];
  for (ssize_t N; (N = read(Pipe[0], Buf, sizeof Buf)) != 0;) {
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) break;
    Answer.append(Buf, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  if (Answer == "\x01") return std::nullopt;
  if (!WIFEXITED(Status)) return "the child died: " + Answer;
  return Answer;
}

inline size_t OpenDescriptorCount() {
  size_t N = 0;
  for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
  return N;
}

}  // namespace wavtest
