// SPDX-License-Identifier: MIT
#pragma once
// What the latency benchmark measures with: programs on pipes, clicks timed from the pipe into a
// player to the pipe out of a recorder, a counting signal whose recording shows any frame lost,
// and busy loops. The streams are 48000 Hz 16-bit stereo.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "bench_util.h"
#include "tonvale/audio.h"

namespace tonvale::bench {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 4;

// "5", "2.5": milliseconds as an argument.
inline std::string MsArg(double Ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", Ms);
  return text;
}

// A program this benchmark started; Fd is its end of the pipe (or -1).
struct TChild {
  pid_t Pid = -1;
  int Fd = -1;
  // Waits up to Seconds for it to end by itself, then stops it with SIGINT (SIGKILL 5 s later).
  void StopAfter(double Seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (Pid > 0 && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(Pid, nullptr, WNOHANG) == Pid) Pid = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
  }
  void Stop() {
    End();
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }
  // Stops it with SIGINT (SIGKILL 5 s later) and waits for it; Fd stays open.
  void End() {
    if (Pid <= 0) return;
    kill(Pid, SIGINT);
    for (int i = 0; i < 500 && waitpid(Pid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(Pid, 0) == 0) kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
};

// Starts Argv with standard error dropped and, with In or Out >= 0, that descriptor as its
// standard input or output.
inline TChild Spawn(const std::vector<std::string>& Argv, int In, int Out, const char* OutFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (In >= 0) posix_spawn_file_actions_adddup2(&actions, In, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (Out >= 0) posix_spawn_file_actions_adddup2(&actions, Out, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, OutFile, O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  TChild child;
  if (posix_spawnp(&child.Pid, args[0], &actions, nullptr, args.data(), environ) != 0) child.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Argv with a pipe on its standard input (ToChild) or output; the other end is the child's Fd.
inline TChild SpawnPiped(const std::vector<std::string>& Argv, bool ToChild) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return {};
  TChild child = ToChild ? Spawn(Argv, p[0], -1, "/dev/null") : Spawn(Argv, -1, p[1], nullptr);
  close(ToChild ? p[0] : p[1]);
  child.Fd = ToChild ? p[1] : p[0];
  return child;
}

inline TChild SpawnToFile(const std::vector<std::string>& Argv) { return Spawn(Argv, -1, -1, "/dev/null"); }

// The header of a WAV stream of unknown length, as recorders write one to a pipe.
inline std::vector<uint8_t> StreamHeader() {
  std::vector<uint8_t> h(44);
  const auto put = [&](size_t At, uint32_t V, int Bytes) {
    for (int i = 0; i < Bytes; ++i) h[At + i] = static_cast<uint8_t>(V >> (8 * i));
  };
  std::memcpy(h.data(), "RIFF", 4);
  put(4, 0xFFFFFFFF, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 2, 2);
  put(24, kRate, 4);
  put(28, kRate * kFrame, 4);
  put(32, kFrame, 2);
  put(34, 16, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put(40, 0xFFFFFFFF, 4);
  return h;
}

// The recorder's side of the round trip: reads its stream and times the first loud left sample
// after each click written.
class TClickReader {
 public:
  TClickReader(int Fd, bool Wav) : FFd(Fd), FSkip(Wav ? 44 : 0) {}
  void Written(std::chrono::steady_clock::time_point At) {
    std::lock_guard lock(FMutex);
    FPending.push_back(At);
  }
  // Until the pipe ends.
  void Run() {
    std::vector<uint8_t> buffer(1 << 16);
    ssize_t n;
    while ((n = read(FFd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) Scan(buffer.data(), static_cast<size_t>(n), std::chrono::steady_clock::now());
  }
  std::vector<double> Trips() {
    std::lock_guard lock(FMutex);
    return FTrips;
  }

 private:
  void Scan(const uint8_t* Data, size_t Size, std::chrono::steady_clock::time_point Now) {
    for (size_t i = 0; i < Size; ++i, ++FOffset) {
      if (FOffset < FSkip) continue;
      const size_t at = (FOffset - FSkip) % kFrame;
      if (at == 0) FLow = Data[i];
      if (at != 1) continue;
      const auto sample = static_cast<int16_t>(FLow | Data[i] << 8);
      if (std::abs(sample) > 8000) Found(Now);
    }
  }
  void Found(std::chrono::steady_clock::time_point Now) {
    std::lock_guard lock(FMutex);
    if (FPending.empty()) return;
    // The click written last: one whose way back was lost is not matched with a later one.
    FTrips.push_back(std::chrono::duration<double, std::milli>(Now - FPending.back()).count());
    FPending.clear();
  }
  int FFd;
  size_t FSkip;
  uint64_t FOffset = 0;
  uint8_t FLow = 0;
  std::mutex FMutex;
  std::vector<std::chrono::steady_clock::time_point> FPending;
  std::vector<double> FTrips;
};

// Feeds the player's pipe in real time, a block of LatencyMs at a time while the pipe holds less
// than one, with a click every 300 ms after the first 1.5 s; the round trips of the clicks.
// Ends both programs.
inline std::vector<double> ClickRoundTrips(TChild& Player, TChild& Recorder, double LatencyMs, double Seconds, bool Wav) {
  const int PlayFd = Player.Fd;
  TClickReader reader(Recorder.Fd, Wav);
  std::thread thread([&] { reader.Run(); });
  if (Wav) {
    const std::vector<uint8_t> h = StreamHeader();
    (void)!write(PlayFd, h.data(), h.size());
  }
  const auto frames = static_cast<size_t>(std::lround(LatencyMs * kRate / 1000));
  std::vector<uint8_t> silence(frames * kFrame), click(silence);
  click[0] = 0x20, click[1] = 0x4E;  // 20000 on the left
  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration<double, std::milli>(LatencyMs);
  auto next = start, lastClick = start;
  while (next - start < std::chrono::duration<double>(Seconds)) {
    std::this_thread::sleep_until(next);
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    int queued = 0;
    if (ioctl(PlayFd, FIONREAD, &queued) == 0 && queued >= static_cast<int>(silence.size())) continue;
    const auto now = std::chrono::steady_clock::now();
    const bool due = now - start > std::chrono::milliseconds(1500) && now - lastClick > std::chrono::milliseconds(300);
    if (due) reader.Written(lastClick = now);
    const std::vector<uint8_t>& block = due ? click : silence;
    if (write(PlayFd, block.data(), block.size()) < 0) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the last click's way back
  Player.Stop();
  Recorder.End();  // its pipe ends, and so does the reader
  thread.join();
  Recorder.Stop();
  return reader.Trips();
}

// Frame n of the counting signal: n % 30000 + 1 on the left, n / 30000 + 1 on the right.
inline void CountingFrame(uint64_t N, int16_t& Left, int16_t& Right) {
  Left = static_cast<int16_t>(N % 30000 + 1);
  Right = static_cast<int16_t>(N / 30000 + 1);
}

inline void WriteCountingWav(const std::string& Path, double Seconds) {
  const auto frames = static_cast<uint64_t>(Seconds * kRate);
  std::vector<uint8_t> data(frames * kFrame);
  for (uint64_t n = 0; n < frames; ++n) {
    int16_t l, r;
    CountingFrame(n, l, r);
    std::memcpy(&data[n * kFrame], &l, 2);
    std::memcpy(&data[n * kFrame + 2], &r, 2);
  }
  SaveWave(Path, kRate, 16, 2, data);
}

// Whether the recording holds the counting signal, every frame in its place, from its first
// 100 ms to its last 100 ms at least: a stream that starts late or stops early (pw-play leaves
// out the last part of a cycle) loses nothing while it runs.
inline bool CountingWhole(const std::string& Path, double Seconds) {
  std::vector<uint8_t> data;
  uint32_t rate;
  uint16_t bits, channels;
  try {
    RepairWave(Path);
    LoadWave(Path, rate, bits, channels, data);
  } catch (const std::exception& e) {
    std::printf("  %s: %s\n", Path.c_str(), e.what());
    return false;
  }
  const auto frames = static_cast<uint64_t>(Seconds * kRate);
  const size_t count = data.size() / kFrame;
  size_t first = 0;
  int16_t l = 0, r = 0;
  for (; first < count; ++first) {
    std::memcpy(&l, &data[first * kFrame], 2);
    if (l != 0) break;
  }
  if (first == count) return false;
  std::memcpy(&r, &data[first * kFrame + 2], 2);
  const uint64_t n0 = static_cast<uint64_t>(r - 1) * 30000 + static_cast<uint64_t>(l - 1);
  if (l < 1 || r < 1 || n0 > kRate / 10) return false;
  uint64_t n = n0;
  for (; n < frames && first + n - n0 < count; ++n) {
    int16_t el, er, gl, gr;
    CountingFrame(n, el, er);
    std::memcpy(&gl, &data[(first + n - n0) * kFrame], 2);
    std::memcpy(&gr, &data[(first + n - n0) * kFrame + 2], 2);
    if (gl != el || gr != er) break;
  }
  const bool ok = n + kRate / 10 >= frames;
  if (!ok) std::printf("    frames %llu to %llu in order, then not\n", static_cast<unsigned long long>(n0),
                       static_cast<unsigned long long>(n));
  return ok;
}

// Count processes that spin until the object goes.
class TBusyLoops {
 public:
  explicit TBusyLoops(int Count) {
    for (int i = 0; i < Count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) Spin();
      if (pid > 0) FPids.push_back(pid);
    }
  }
  ~TBusyLoops() {
    for (pid_t p : FPids) kill(p, SIGKILL);
    for (pid_t p : FPids) waitpid(p, nullptr, 0);
  }
  TBusyLoops(const TBusyLoops&) = delete;
  [[noreturn]] static void Spin() {
    volatile uint64_t x = 0;
    for (;;) x = x + 1;
  }
  TBusyLoops& operator=(const TBusyLoops&) = delete;

 private:
  std::vector<pid_t> FPids;
};

}  // namespace tonvale::bench
