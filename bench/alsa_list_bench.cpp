// SPDX-License-Identifier: MIT
// Device-listing benchmark: what a program does to fill its device boxes (both counts, the
// mapper's and every device's record) through the ALSA driver, the first time (libasound's
// configuration not yet read, a new driver, which finds the lists in the user's cache file as a
// new process does once any program listed them) and again in the same process, beside `aplay -L`
// run in this same go. Prints times and ratios; asserts nothing. Runs against the machine's own
// ALSA configuration and whatever sound server runs.
//
// Usage: tonvale_alsa_list_bench [repeats=20]
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tonvale/wave_driver.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace tonvale;

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Seconds `aplay -L` takes, start to exit, its output discarded; negative on failure.
double TimeAplayList() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char arg0[] = "aplay", arg1[] = "-L";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  int rc = posix_spawnp(&pid, "aplay", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Since(start) : -1;
}

// Returns the number of records read.
int ListDevices() {
  int records = 0;
  WAVEOUTCAPSW out{};
  WAVEINCAPSW in{};
  records += waveOutGetDevCapsW(WAVE_MAPPER, &out, sizeof out) == MMSYSERR_NOERROR;
  records += waveInGetDevCapsW(WAVE_MAPPER, &in, sizeof in) == MMSYSERR_NOERROR;
  for (uint32_t i = 0, n = waveOutGetNumDevs(); i < n; ++i)
    records += waveOutGetDevCapsW(static_cast<int32_t>(i), &out, sizeof out) == MMSYSERR_NOERROR;
  for (uint32_t i = 0, n = waveInGetNumDevs(); i < n; ++i)
    records += waveInGetDevCapsW(static_cast<int32_t>(i), &in, sizeof in) == MMSYSERR_NOERROR;
  return records;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

}  // namespace

int main(int Argc, char** Argv) {
  const int repeats = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 20;
  if (!CreateWaveDriver("alsa")) {
    std::fprintf(stderr, "the ALSA driver is not built in\n");
    return 1;
  }
  std::vector<double> first, again, aplay;
  int records = 0;
  for (int i = 0; i < repeats; ++i) {
    snd_config_update_free_global();  // as in a new process: the configuration is read again
    auto start = Clock::now();
    SetActiveWaveDriver(CreateWaveDriver("alsa"));
    records = ListDevices();
    first.push_back(Since(start));
    start = Clock::now();
    ListDevices();
    again.push_back(Since(start));
    SetActiveWaveDriver(nullptr);
    if (double t = TimeAplayList(); t >= 0) aplay.push_back(t);
  }
  snd_config_update_free_global();
  const double ref = Median(aplay);
  std::printf("ALSA device listing: %d records (both mappers included), median of %d runs\n\n", records, repeats);
  std::printf("  %-36s %8.2f ms\n", "first listing (new driver, config)", Median(first) * 1e3);
  std::printf("  %-36s %8.2f ms\n", "second listing (same driver)", Median(again) * 1e3);
  if (aplay.empty()) {
    std::printf("  %-36s %8s\n", "aplay -L", "n/a");
    return 0;
  }
  std::printf("  %-36s %8.2f ms\n\n", "aplay -L (process start to exit)", ref * 1e3);
  std::printf("  Ratios (aplay -L / ours; > 1 means we are faster):\n");
  std::printf("  %-36s %8.2f\n", "first listing", ref / Median(first));
  std::printf("  %-36s %8.2f\n", "second listing", ref / Median(again));
  return 0;
}
