// SPDX-License-Identifier: MIT
// tonvale-cli through the PipeWire driver against PipeWire's own pw-record and pw-play, on a
// private server (scripts/sound-server) in this one run: record from its default source and play
// to its default sink at 48000 Hz 16-bit stereo and 8000 Hz 16-bit mono for SECONDS of audio
// each. Per command: user + system time per audio minute, wake-ups (context switches) per audio
// second and peak memory. The commands take turns in every round; a row gives the medians.
//
// Usage: tonvale_pipewire_bench TONVALE_CLI SOUND_SERVER_SCRIPT DIR [seconds=20] [repeats=3]
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_util.h"

using namespace tonvale::bench;

namespace {

struct TFormat {
  unsigned Rate, Channels;
};

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// The client environment the server's folder holds, set in this process for the commands.
bool UseServer(const std::string& Dir) {
  std::ifstream env(Dir + "/env");
  if (!env) return false;
  for (std::string line; std::getline(env, line);)
    if (size_t eq = line.find('='); eq != std::string::npos)
      setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  return true;
}

struct TMeasure {
  std::vector<double> Cpu, Wakeups, RssKiB;
  bool Failed = false;
};

void Report(const std::string& What, const TMeasure& Mine, const TMeasure& Theirs, const std::string& Reference,
            double Seconds) {
  if (Mine.Failed || Theirs.Failed) {
    Row(What + ": CPU per audio minute", "failed", Reference, 0, 1.0, true);
    return;
  }
  const double perMinute = 60.0 / Seconds;
  const double cpu = Median(Mine.Cpu) * perMinute, ref = Median(Theirs.Cpu) * perMinute;
  std::printf("%s: CPU %.3f s vs %.3f s per audio minute, wake-ups %.1f vs %.1f per audio second, peak %.0f vs %.0f KiB\n",
              What.c_str(), cpu, ref, Median(Mine.Wakeups), Median(Theirs.Wakeups), Median(Mine.RssKiB),
              Median(Theirs.RssKiB));
  Row(What + ": CPU per audio minute", Fixed(cpu, "s", 3), Fixed(ref, "s", 3) + " " + Reference,
      ref > 0 ? cpu / ref : 0, 1.0, true);
  const double w = Median(Mine.Wakeups), wr = Median(Theirs.Wakeups);
  Row(What + ": wake-ups per audio second", Fixed(w, "", 1), Fixed(wr, "", 1) + " " + Reference, wr > 0 ? w / wr : 0,
      1.0, true);
  const double m = Median(Mine.RssKiB), mr = Median(Theirs.RssKiB);
  Row(What + ": peak memory", Fixed(m / 1024, "MiB", 1), Fixed(mr / 1024, "MiB", 1) + " " + Reference,
      mr > 0 ? m / mr : 0, 1.5, true);
}

void Note(TMeasure& M, const TUsage& U, double Seconds) {
  M.Failed = M.Failed || !U.Ok;
  M.Cpu.push_back(U.Cpu);
  M.Wakeups.push_back(static_cast<double>(U.Wakeups) / Seconds);
  M.RssKiB.push_back(static_cast<double>(U.MaxRssKiB));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI SOUND_SERVER_SCRIPT DIR [seconds] [repeats]\n", argv[0]);
    return 2;
  }
  const std::string cli = argv[1], script = argv[2], dir = argv[3];
  const double seconds = argc > 4 ? std::atof(argv[4]) : 20;
  const int repeats = argc > 5 ? std::atoi(argv[5]) : 3;
  // A short folder: the server's socket path must fit.
  char folder[] = "/tmp/tonvale-pwb-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string server = folder;
  if (!RunProgram({script, "start", server}).Ok || !UseServer(server)) {
    std::fprintf(stderr, "no private PipeWire server (scripts/sound-server start failed)\n");
    RunProgram({script, "stop", server});
    return 1;
  }
  unsetenv("TONVALE_DRIVER");
  const std::string secs = std::to_string(seconds);
  const std::string timeoutSecs = std::to_string(seconds + 0.05);
  for (TFormat f : {TFormat{48000, 2}, TFormat{8000, 1}}) {
    const std::string rate = std::to_string(f.Rate), channels = std::to_string(f.Channels);
    const std::string name = rate + "/16/" + channels;
    const std::string mine = dir + "/mine.wav", theirs = dir + "/theirs.wav";
    TMeasure recMine, recTheirs, playMine, playTheirs;
    for (int r = 0; r < repeats; ++r) {
      RunProgram({script, "idle", server});
      Note(recMine,
           RunProgram({cli, "--driver", "pipewire", "record", "-d", "-1", "-r", rate, "-b", "16", "-c", channels,
                       "-s", secs, mine}),
           seconds);
      RunProgram({script, "idle", server});
      // pw-record has no length: it is stopped as the user would stop it.
      TUsage u = RunProgram({"timeout", "-s", "INT", timeoutSecs, "pw-record", "--rate", rate, "--channels",
                             channels, "--format", "s16", theirs});
      u.Ok = true;  // timeout's exit status when it had to stop it
      Note(recTheirs, u, seconds);
      RunProgram({script, "idle", server});
      Note(playMine, RunProgram({cli, "--driver", "pipewire", "play", "-d", "-1", mine}), seconds);
      RunProgram({script, "idle", server});
      Note(playTheirs, RunProgram({"pw-play", mine}), seconds);
    }
    Report("record " + name + " via PipeWire", recMine, recTheirs, "pw-record", seconds);
    Report("play " + name + " via PipeWire", playMine, playTheirs, "pw-play", seconds);
    std::filesystem::remove(mine);
    std::filesystem::remove(theirs);
  }
  RunProgram({script, "stop", server});
  std::filesystem::remove_all(server);
  return 0;
}
