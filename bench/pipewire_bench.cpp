// SPDX-License-Identifier: MIT
// tonvale-cli through the PipeWire driver against PipeWire's own pw-record and pw-play, on a
// private server (scripts/sound-server) in this one run: record from its default source and play
// to its default sink at 48000 Hz 16-bit stereo and 8000 Hz 16-bit mono for SECONDS of audio
// each. Per command: user + system time per audio minute, wake-ups (context switches) per audio
// second, system calls per audio second (all threads, counted in a run of its own: see
// CountSystemCalls) and peak memory. The commands take turns in every round; a row gives the
// medians.
//
// Usage: tonvale_pipewire_bench TONVALE_CLI SOUND_SERVER_SCRIPT DIR [seconds=20] [repeats=3]
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_rounds.h"

using namespace tonvale::bench;

namespace {

struct TFormat {
  unsigned Rate, Channels;
};

struct TMeasure {
  std::vector<double> Cpu, Wakeups, RssKiB, Syscalls;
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
  Row(What + ": wake-ups per audio second", Fixed(w, "/s", 1), Fixed(wr, "/s", 1) + " " + Reference, wr > 0 ? w / wr : 0,
      1.2, true);
  const double c = Median(Mine.Syscalls), cr = Median(Theirs.Syscalls);
  std::printf("%s: system calls %.1f vs %.1f per audio second\n", What.c_str(), c, cr);
  Row(What + ": system calls per audio second", Fixed(c, "/s", 1), Fixed(cr, "/s", 1) + " " + Reference,
      c >= 0 && cr > 0 ? c / cr : 0, 1.2, true);
  const double m = Median(Mine.RssKiB), mr = Median(Theirs.RssKiB);
  Row(What + ": peak memory", Fixed(m / 1024, "MiB", 1), Fixed(mr / 1024, "MiB", 1) + " " + Reference,
      mr > 0 ? m / mr : 0, 1.5, true);
}

// The system calls of one run; a run that failed or could not be counted fails the measure.
void NoteCalls(TMeasure& M, long Calls, double Seconds) {
  M.Failed = M.Failed || Calls < 0;
  M.Syscalls.push_back(static_cast<double>(Calls) / Seconds);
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
  const std::string server = StartServer(script);
  if (server.empty()) return 1;
  const std::string secs = std::to_string(seconds);
  // pw-record has no length: it is stopped as the user would stop it, with Ctrl+C.
  const double stopAfter = seconds + 0.05;
  for (TFormat f : {TFormat{48000, 2}, TFormat{8000, 1}}) {
    const std::string rate = std::to_string(f.Rate), channels = std::to_string(f.Channels);
    const std::string name = rate + "/16/" + channels;
    const std::string mine = dir + "/mine.wav", theirs = dir + "/theirs.wav";
    TMeasure recMine, recTheirs, playMine, playTheirs;
    const std::vector<std::string> recordMine = {cli, "--driver", "pipewire", "record", "-d", "-1", "-r", rate,
                                                 "-b", "16", "-c", channels, "-s", secs, mine};
    const std::vector<std::string> recordTheirs = {"pw-record", "--rate", rate, "--channels", channels,
                                                   "--format", "s16", theirs};
    const std::vector<std::string> play = {cli, "--driver", "pipewire", "play", "-d", "-1", mine};
    const std::vector<std::string> pwPlay = {"pw-play", mine};
    for (int r = 0; r < repeats; ++r) {
      // Measured runs, then counted ones (what counts the calls costs time, so its own runs).
      for (bool counted : {false, true}) {
        auto run = [&](TMeasure& M, const std::vector<std::string>& Argv, double Stop) {
          RunProgram({script, "idle", server});
          if (counted) NoteCalls(M, CountSystemCalls(Argv, "/dev/null", Stop), seconds);
          else Note(M, RunProgram(Argv, "/dev/null", Stop), seconds);
        };
        run(recMine, recordMine, 0);
        run(recTheirs, recordTheirs, stopAfter);
        run(playMine, play, 0);
        run(playTheirs, pwPlay, 0);
      }
    }
    Report("record " + name + " via PipeWire", recMine, recTheirs, "pw-record", seconds);
    Report("play " + name + " via PipeWire", playMine, playTheirs, "pw-play", seconds);
    std::filesystem::remove(mine);
    std::filesystem::remove(theirs);
  }
  StopServer(script, server);
  return 0;
}
