// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the WAV tests: a builder for hand-made files, a private temp folder, file I/O and
// running a program (no shell) with its output captured.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace wavtest {

using Bytes = std::vector<uint8_t>;

// Little-endian byte builder: B().Id("RIFF").U32(4).Id("WAVE").
class B {
 public:
  B& Id(const char* Four) {
    for (int I = 0; I < 4; ++I) FBytes.push_back(static_cast<uint8_t>(Four[I]));
    return *this;
  }
  B& U16(uint32_t V) {
    FBytes.push_back(static_cast<uint8_t>(V));
    FBytes.push_back(static_cast<uint8_t>(V >> 8));
    return *this;
  }
  B& U32(uint32_t V) { return U16(V & 0xFFFF).U16(V >> 16); }
  B& Raw(std::initializer_list<uint8_t> L) {
    FBytes.insert(FBytes.end(), L);
    return *this;
  }
  B& Raw(const Bytes& L) {
    FBytes.insert(FBytes.end(), L.begin(), L.end());
    return *this;
  }
  B& Chunk(const char* Id4, const Bytes& Body) { return Id(Id4).U32(static_cast<uint32_t>(Body.size())).Raw(Body); }
  // A 16-byte PCM format block (or another tag), with its chunk header.
  B& Fmt(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t Tag = 1) {
    uint32_t Align = (uint32_t{Channels} * Bits) / 8;
    return Id("fmt ").U32(16).U16(Tag).U16(Channels).U32(Rate).U32(Rate * Align).U16(Align).U16(Bits);
  }
  Bytes Get() const { return FBytes; }
  // "RIFF", the size that makes the file end where the RIFF chunk ends, then the body.
  Bytes Riff() const { return B().Id("RIFF").U32(static_cast<uint32_t>(FBytes.size())).Raw(FBytes).Get(); }
  size_t Size() const { return FBytes.size(); }

 private:
  Bytes FBytes;
};

// The extensible header: 40 bytes of format block with valid bits, channel mask and sub-format.
inline B Extensible(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t ValidBits, uint32_t Mask, uint16_t Sub = 1) {
  const uint32_t align = uint32_t{Channels} * Bits / 8;
  return B().Id("fmt ").U32(40).U16(0xFFFE).U16(Channels).U32(Rate).U32(Rate * align).U16(align).U16(Bits).U16(22)
      .U16(ValidBits).U32(Mask).U16(Sub)
      .Raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
}

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    const char* Base = std::getenv("TMPDIR");
    std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/tonvale-wav-XXXXXX";
    std::vector<char> Buf(Pattern.begin(), Pattern.end());
    Buf.push_back('\0');
    if (!mkdtemp(Buf.data())) throw std::runtime_error("mkdtemp failed");
    FPath = Buf.data();
  }
  ~TempDir() {
    std::error_code Ec;
    std::filesystem::remove_all(FPath, Ec);
  }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

inline void WriteFile(const std::string& Path, const Bytes& Data) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!F) throw std::runtime_error("cannot write " + Path);
}

inline Bytes ReadFile(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  if (!F) throw std::runtime_error("cannot read " + Path);
  return Bytes(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& Path) {
  Bytes B = ReadFile(Path);
  return std::string(B.begin(), B.end());
}

// Deterministic bytes that are not a pattern a reader could get right by accident.
inline Bytes Noise(size_t N, uint32_t Seed) {
  Bytes Out(N);
  uint32_t X = Seed * 2654435761u + 1;
  for (auto& C : Out) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    C = static_cast<uint8_t>(X >> 24);
  }
  return Out;
}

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

// Every name in a folder, hidden ones included, sorted.
inline std::vector<std::string> FolderNames(const std::string& Dir) {
  std::vector<std::string> Out;
  for (const auto& E : std::filesystem::directory_iterator(Dir)) Out.push_back(E.path().filename().string());
  std::sort(Out.begin(), Out.end());
  return Out;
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
