// SPDX-License-Identifier: MIT
// tonvale-cli record and play through a sound server's ALSA plugin against arecord and aplay on
// the same PCM, in this one run: wake-ups per audio second (voluntary context switches of every
// thread of the process), system calls per audio second (counted in a run of their own) and CPU
// per audio minute. tonvale-cli uses its ALSA driver, though its PipeWire driver answers too. The
// server is the project's private PipeWire (scripts/sound-server), whose DIR/env gives the
// client's environment and the plugin.
//
// Usage: tonvale_server_bench TONVALE_CLI SERVER_DIR WORK_DIR [seconds=10] [repeats=3]
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bench_util.h"

using namespace tonvale::bench;

namespace {

// The client environment of the server; the path of PipeWire's ALSA plugin.
std::string UseServer(const std::string& ServerDir) {
  std::ifstream env(ServerDir + "/env");
  std::string plugin;
  for (std::string line; std::getline(env, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "TONVALE_PIPEWIRE_ALSA_PLUGIN") plugin = value;
    else setenv(key.c_str(), value.c_str(), 1);
  }
  return plugin;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? -1 : V[V.size() / 2];
}

struct TMeasure {
  std::vector<double> Wakeups, Calls, Cpu;  // per audio second, per audio second, per audio minute
};

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 4) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI SERVER_DIR WORK_DIR [seconds=10] [repeats=3]\n", Argv[0]);
    return 2;
  }
  const std::string cli = std::filesystem::absolute(Argv[1]).string(), dir = Argv[3];
  const int seconds = Argc > 4 ? std::max(1, std::atoi(Argv[4])) : 10;
  const int repeats = Argc > 5 ? std::max(1, std::atoi(Argv[5])) : 3;
  const std::string plugin = UseServer(Argv[2]);
  if (plugin.empty()) {
    std::fprintf(stderr, "server bench: no server or no ALSA plugin in %s\n", Argv[2]);
    return 1;
  }
  // Only the server's PCM, as the default device, for every program of the run.
  std::filesystem::create_directories(dir + "/home");
  std::ofstream(dir + "/asound.conf") << "pcm_type.pipewire { lib \"" << plugin << "\" }\n"
                                      << "pcm.null { type null }\n"
                                      << "pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\" }\n";
  setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("TONVALE_DRIVER", "alsa", 1);
  const std::string secs = std::to_string(seconds), file = dir + "/take.wav", theirs = dir + "/arecord.wav";
  if (!RunProgram({cli, "record", file, "-r", "48000", "-b", "16", "-c", "2", "-s", secs}).Ok) return 1;

  const std::vector<std::vector<std::string>> commands = {
      {cli, "play", file},
      {"aplay", "-q", file},
      {cli, "record", dir + "/ours.wav", "-r", "48000", "-b", "16", "-c", "2", "-s", secs},
      {"arecord", "-q", "-f", "S16_LE", "-r", "48000", "-c", "2", "-d", secs, "-t", "wav", theirs}};
  std::vector<TMeasure> m(commands.size());
  bool ok = true;
  for (int r = 0; r < repeats; ++r)
    for (size_t c = 0; c < commands.size(); ++c) {
      const TUsage u = RunProgram(commands[c]);
      ok = ok && u.Ok;
      m[c].Wakeups.push_back(static_cast<double>(u.Wakeups) / seconds);
      m[c].Cpu.push_back(u.Cpu * 60e3 / seconds);
      const long calls = CountSystemCalls(commands[c]);
      ok = ok && calls >= 0;
      m[c].Calls.push_back(static_cast<double>(calls) / seconds);
    }
  const char* names[] = {"play", "record"};
  const char* refs[] = {"aplay", "arecord"};
  for (int k = 0; k < 2; ++k) {
    const TMeasure &ours = m[2 * k], &ref = m[2 * k + 1];
    const std::string path = std::string(names[k]) + " 48000/16/2 through PipeWire's ALSA plugin";
    const double w = Median(ours.Wakeups), wr = Median(ref.Wakeups);
    Row("wake-ups per audio second, " + path, Fixed(w, "/s", 0), std::string(refs[k]) + " " + Fixed(wr, "/s", 0),
        w > 0 && wr > 0 ? w / wr : -1, 1.2, true);
    const double n = Median(ours.Calls), nr = Median(ref.Calls);
    Row("system calls per audio second, " + path, Fixed(n, "/s", 0), std::string(refs[k]) + " " + Fixed(nr, "/s", 0),
        n > 0 && nr > 0 ? n / nr : -1, 1.2, true);
    const double c = Median(ours.Cpu), cr = Median(ref.Cpu);
    Row("CPU per audio minute, " + path, Fixed(c, "ms/min", 0), std::string(refs[k]) + " " + Fixed(cr, "ms/min", 0),
        c > 0 && cr > 0 ? c / cr : -1, 1.0, true);
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
