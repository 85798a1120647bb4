// SPDX-License-Identifier: MIT
// Latency through the PipeWire driver against pw-play/pw-record at the same --latency, on a private
// server (scripts/sound-server) whose loopback carries what is played into its feed sink out of
// its source. The graph may run quanta down to 64 frames here, so neither tool is held at the
// server's usual 1024.
//
// 1. Round trip at 5, 10 and 20 ms: the player reads a raw or WAV stream on a pipe that this
//    program fills in real time, one block of that length at a time (only while the pipe holds
//    less than one, as a live source would), and the recorder writes a stream on a pipe that this
//    program reads. A click every 300 ms: from the write of its block to the read that holds it.
// 2. The lowest latency (5, 10, 20, 40, 80 ms) that plays and records LOSS_SECONDS (60) of a
//    counting signal with no frame lost, doubled or out of place (from its first to its last
//    100 ms), under BUSY_PER_CORE (2) busy loops per core this process may run on: one run of each
//    tool per latency, lowest first, so the row takes at most 2 x 5 x (LOSS_SECONDS + 6) seconds.
// 3. CPU per audio minute at 5 ms, play and record of CPU_SECONDS (20).
//
// Usage: tonvale_latency_bench TONVALE_CLI SOUND_SERVER_SCRIPT DIR
#include <sched.h>

#include <filesystem>
#include <tuple>

#include "bench_rounds.h"
#include "latency_probe.h"

using namespace tonvale::bench;

namespace {

double EnvNumber(const char* Name, double Default) {
  const char* v = std::getenv(Name);
  return v != nullptr && *v != 0 ? std::atof(v) : Default;
}

std::string Ms(double Value) { return MsArg(Value); }

// The two tools' commands at Latency milliseconds; a stream on a pipe is "-".
struct TTool {
  std::string Name;
  std::vector<std::string> (*Play)(const std::string& Cli, double Latency, const std::string& File);
  std::vector<std::string> (*Record)(const std::string& Cli, double Latency, const std::string& File, double Seconds);
  bool Wav;  // its streams on pipes are WAV, not raw
};

std::vector<std::string> TonvalePlay(const std::string& Cli, double Latency, const std::string& File) {
  return {Cli, "--driver", "pipewire", "play", "-d", "Tonvale test feed", "--latency", Ms(Latency), File};
}
std::vector<std::string> TonvaleRecord(const std::string& Cli, double Latency, const std::string& File, double Seconds) {
  std::vector<std::string> a = {Cli, "--driver", "pipewire", "record", "-d", "Tonvale test source", "--latency",
                                Ms(Latency), File};
  if (Seconds > 0) a.insert(a.end(), {"-s", std::to_string(Seconds)});
  return a;
}
std::vector<std::string> PwPlay(const std::string&, double Latency, const std::string& File) {
  return {"pw-play", "--target", "tonvale-feed", "--latency", Ms(Latency) + "ms", "--rate", "48000",
          "--channels", "2", "--format", "s16", File};
}
std::vector<std::string> PwRecord(const std::string&, double Latency, const std::string& File, double) {
  return {"pw-record", "--target", "tonvale-source", "--latency", Ms(Latency) + "ms", "--rate", "48000",
          "--channels", "2", "--format", "s16", File};
}

const TTool kTonvale{"tonvale-cli", TonvalePlay, TonvaleRecord, true};
const TTool kPwCat{"pw-play/pw-record", PwPlay, PwRecord, false};

// 1: the median round trip of one tool at Latency ms; 0 when no click came back.
double RoundTrip(const TTool& Tool, const std::string& Cli, double Latency, double Seconds) {
  TChild recorder = SpawnPiped(Tool.Record(Cli, Latency, "-", 0), false);
  TChild player = SpawnPiped(Tool.Play(Cli, Latency, "-"), true);
  std::vector<double> trips = ClickRoundTrips(player, recorder, Latency, Seconds, Tool.Wav);
  for (double t : trips) std::printf(" %.1f", t);
  std::printf("  (%s at %s ms, %zu clicks)\n", Tool.Name.c_str(), Ms(Latency).c_str(), trips.size());
  return Median(trips);
}

void RoundTripRows(const std::string& Cli, const std::string& Server, const std::string& Script) {
  const double seconds = EnvNumber("TRIP_SECONDS", 6);
  if (EnvNumber("TRIP_REPEATS", 3) < 1) return;
  for (double latency : {5.0, 10.0, 20.0}) {
    std::vector<double> mine, theirs;
    for (int r = 0; r < static_cast<int>(EnvNumber("TRIP_REPEATS", 3)); ++r) {
      RunProgram({Script, "idle", Server});
      mine.push_back(RoundTrip(kTonvale, Cli, latency, seconds));
      RunProgram({Script, "idle", Server});
      theirs.push_back(RoundTrip(kPwCat, Cli, latency, seconds));
    }
    const double m = Median(mine), t = Median(theirs);
    Row("round trip through the loopback at --latency " + Ms(latency) + " ms (play pipe to record pipe)",
        Fixed(m, "ms", 1), Fixed(t, "ms", 1) + " pw-play/pw-record", m > 0 && t > 0 ? m / t : 0, 1.0, true);
  }
}

// 2: whether Tool plays and records the counting signal whole at Latency ms.
bool Whole(const TTool& Tool, const std::string& Cli, const std::string& Dir, double Latency, double Seconds) {
  const std::string signal = Dir + "/count.wav", got = Dir + "/count-recorded.wav";
  WriteCountingWav(signal, Seconds);
  const double extra = 3;  // the recorder starts before and ends after the player
  TChild recorder = SpawnToFile(Tool.Record(Cli, Latency, got, Seconds + extra));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool played = RunProgram(Tool.Play(Cli, Latency, signal)).Ok;
  recorder.StopAfter(Seconds + extra + 2);
  const bool whole = played && CountingWhole(got, Seconds);
  std::printf("  %s at %s ms: %s\n", Tool.Name.c_str(), Ms(Latency).c_str(), whole ? "whole" : "frames lost");
  return whole;
}

double LowestWhole(const TTool& Tool, const std::string& Cli, const std::string& Dir, double Seconds) {
  for (double latency : {5.0, 10.0, 20.0, 40.0, 80.0})
    if (Whole(Tool, Cli, Dir, latency, Seconds)) return latency;
  return 0;
}

void LossRow(const std::string& Cli, const std::string& Dir) {
  const double seconds = EnvNumber("LOSS_SECONDS", 60);
  if (seconds <= 0) return;
  const int perCore = static_cast<int>(EnvNumber("BUSY_PER_CORE", 2));
  cpu_set_t set;
  const long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
  TBusyLoops busy(static_cast<int>(cores) * perCore);
  const double mine = LowestWhole(kTonvale, Cli, Dir, seconds);
  const double theirs = LowestWhole(kPwCat, Cli, Dir, seconds);
  const auto shown = [](double L) { return L > 0 ? Ms(L) + " ms" : std::string("none to 80 ms"); };
  Row("lowest --latency with no frame lost, " + Ms(seconds) + " s play and record under " + std::to_string(perCore) +
          " busy loops per core (" + std::to_string(cores) + " cores)",
      shown(mine), shown(theirs) + " pw-play/pw-record", mine > 0 && theirs > 0 ? mine / theirs : 0, 1.0, true);
}

// 3: CPU per audio minute at 5 ms.
void CpuRows(const std::string& Cli, const std::string& Dir) {
  const double seconds = EnvNumber("CPU_SECONDS", 20);
  if (EnvNumber("CPU_REPEATS", 3) < 1) return;
  const std::string mine = Dir + "/cpu-mine.wav", theirs = Dir + "/cpu-theirs.wav";
  std::vector<double> rec[2], play[2];
  for (int r = 0; r < static_cast<int>(EnvNumber("CPU_REPEATS", 3)); ++r) {
    rec[0].push_back(RunProgram(TonvaleRecord(Cli, 5, mine, seconds)).Cpu);
    rec[1].push_back(RunProgram(PwRecord(Cli, 5, theirs, 0), "/dev/null", seconds + 0.05).Cpu);
    play[0].push_back(RunProgram(TonvalePlay(Cli, 5, mine)).Cpu);
    play[1].push_back(RunProgram(PwPlay(Cli, 5, mine)).Cpu);
  }
  const double perMinute = 60.0 / seconds;
  for (const auto& [what, runs, ref] : {std::tuple{"record", rec, "pw-record"}, std::tuple{"play", play, "pw-play"}}) {
    const double m = Median(runs[0]) * perMinute, t = Median(runs[1]) * perMinute;
    Row(std::string(what) + " 48000/16/2 via PipeWire at --latency 5 ms: CPU per audio minute", Fixed(m, "s", 3),
        Fixed(t, "s", 3) + " " + ref + " --latency 5ms", m > 0 && t > 0 ? m / t : 0, 1.0, true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI SOUND_SERVER_SCRIPT DIR\n", argv[0]);
    return 2;
  }
  const std::string cli = argv[1], script = argv[2], dir = argv[3];
  std::filesystem::create_directories(dir);
  const std::string server = StartServer(script);
  if (server.empty()) return 1;
  RunProgram({"pw-metadata", "-n", "settings", "0", "clock.min-quantum", "64"});
  signal(SIGPIPE, SIG_IGN);
  RoundTripRows(cli, server, script);
  CpuRows(cli, dir);
  LossRow(cli, dir);
  StopServer(script, server);
  std::filesystem::remove_all(dir);
  return 0;
}
