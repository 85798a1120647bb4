// SPDX-License-Identifier: MIT
// tonvale-cli play against aplay on the same file-backed ALSA device (type file over null: it
// plays as fast as it is fed), in this one run: the peak memory for files of 1, 10 and 30 audio
// minutes at 48000 Hz, 16-bit, stereo, and the time from the start of the program to the first
// sample handed to the device (the device's file is a FIFO that the benchmark reads). The files
// are sparse: silence that takes no room on the disk. Prints table rows.
//
// Usage: tonvale_cli_play_bench TONVALE_CLI DIR [repeats=5]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_util.h"

using namespace tonvale::bench;

namespace {

constexpr uint32_t kRate = 48000, kAlign = 4;

void Put32(char* At, uint32_t V) {
  for (int i = 0; i < 4; ++i) At[i] = static_cast<char>(V >> (8 * i));
}

// A PCM WAV file of Minutes of silence at 48000/16/2, sparse past its header.
bool MakeSparseWave(const std::string& Path, int Minutes) {
  const uint64_t data = uint64_t{kRate} * kAlign * 60 * static_cast<uint64_t>(Minutes);
  char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
  Put32(h + 4, static_cast<uint32_t>(data + 36));
  Put32(h + 24, kRate);
  Put32(h + 28, kRate * kAlign);
  h[32] = kAlign, h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, static_cast<uint32_t>(data));
  std::ofstream(Path, std::ios::binary).write(h, sizeof h);
  return truncate(Path.c_str(), static_cast<off_t>(44 + data)) == 0;
}

// Seconds from the start of Argv to the first byte it writes into Fifo (-1 when none came). The
// program is stopped (SIGTERM) once the byte came; the FIFO is drained until it ends.
double FirstSample(const std::vector<std::string>& Argv, const std::string& Fifo) {
  const int fd = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  std::vector<char*> args;
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  double first = -1;
  char buffer[65536];
  bool opened = false;  // a writer came: an empty read is its end
  while (started) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 0) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return close(fd), first;  // ended without writing
      continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0 && first < 0) {
      first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      kill(pid, SIGTERM);
    }
    if (n > 0) opened = true;
    if (n == 0 && opened) break;
    // No writer now. Once one came and went (a program that opens the device to probe it before
    // playing), poll answers at once: look again soon, so the first byte is seen within about 0.1 ms
    // of its coming whichever program plays.
    if (n == 0) usleep(100);
  }
  close(fd);
  if (started) waitpid(pid, nullptr, 0);
  return first;
}

std::string MiB(long KiB) { return KiB <= 0 ? std::string("failed") : Fixed(static_cast<double>(KiB) / 1024, "MiB", 1); }

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI DIR [repeats=5]\n", Argv[0]);
    return 2;
  }
  const std::string cli = std::filesystem::absolute(Argv[1]).string(), dir = Argv[2];
  const int repeats = Argc > 3 ? std::max(1, std::atoi(Argv[3])) : 5;
  const std::string fifo = dir + "/play.fifo";
  std::filesystem::create_directories(dir + "/home");
  std::filesystem::remove(fifo);
  if (mkfifo(fifo.c_str(), 0600) != 0) return 1;
  std::ofstream(dir + "/home/.asoundrc")
      << "pcm.tonvale_bench_out {\n type file\n slave.pcm \"null\"\n format \"raw\"\n file \"/dev/null\"\n}\n"
      << "pcm.tonvale_bench_fifo {\n type file\n slave.pcm \"null\"\n format \"raw\"\n file \"" << fifo << "\"\n}\n";
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/home/.config").c_str(), 1);
  // The file-backed devices are ALSA's, also where a PipeWire server answers.
  setenv("TONVALE_DRIVER", "alsa", 1);

  int failed = 0;
  for (const int minutes : {1, 10, 30}) {
    const std::string file = dir + "/play" + std::to_string(minutes) + ".wav";
    if (!MakeSparseWave(file, minutes)) return 1;
    long ours = -1, theirs = -1;
    for (int r = 0; r < repeats; ++r) {
      const TUsage u = RunProgram({cli, "play", file, "-d", "tonvale_bench_out"});
      const TUsage a = RunProgram({"aplay", "-q", "-D", "tonvale_bench_out", file});
      ours = u.Ok ? std::max(ours, u.MaxRssKiB) : -2;
      theirs = a.Ok ? std::max(theirs, a.MaxRssKiB) : -2;
      if (ours == -2 || theirs == -2) break;
    }
    // The target is 32 MiB whatever the length, as a ratio to aplay's in this run.
    const double target = theirs > 0 ? 32.0 * 1024 / static_cast<double>(theirs) : 0;
    Row("play peak memory, " + std::to_string(minutes) + " audio min at 48000/16/2", MiB(ours), "aplay " + MiB(theirs),
        ours > 0 && theirs > 0 ? static_cast<double>(ours) / static_cast<double>(theirs) : -1, target, true);
    failed += ours <= 0 || theirs <= 0;
    if (minutes != 10) std::filesystem::remove(file);
  }

  const std::string file = dir + "/play10.wav";
  double ours = -1, theirs = -1;
  for (int r = 0; r < repeats; ++r) {
    const double u = FirstSample({cli, "play", file, "-d", "tonvale_bench_fifo"}, fifo);
    const double a = FirstSample({"aplay", "-q", "-D", "tonvale_bench_fifo", file}, fifo);
    if (u > 0) ours = ours < 0 ? u : std::min(ours, u);
    if (a > 0) theirs = theirs < 0 ? a : std::min(theirs, a);
  }
  auto ms = [](double S) { return S < 0 ? std::string("failed") : Fixed(S * 1e3, "ms", 1); };
  Row("play start to first sample at the device, 10 audio min file", ms(ours), "aplay " + ms(theirs),
      ours > 0 && theirs > 0 ? ours / theirs : -1, 1.2, true);
  failed += ours < 0 || theirs < 0;

  std::filesystem::remove(file);
  std::filesystem::remove(fifo);
  std::filesystem::remove_all(dir + "/home");
  return failed == 0 ? 0 : 1;
}
