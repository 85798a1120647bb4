// SPDX-License-Identifier: MIT
#pragma once
// What the benchmarks that run commands in rounds share: the rounds, their medians, the row of a
// comparison, and the environment of a private sound server.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"

namespace tonvale::bench {

// Each command's CPU time (or, with Wall, its wall time) in each of Repeats rounds; the commands
// take turns within a round. Empty for a command that failed once.
inline std::vector<std::vector<double>> Rounds(int Repeats, const std::vector<std::vector<std::string>>& Commands,
                                               const std::vector<std::string>& Remove, bool Wall = false) {
  std::vector<std::vector<double>> times(Commands.size());
  std::vector<bool> failed(Commands.size(), false);
  for (int r = 0; r < Repeats; ++r)
    for (size_t c = 0; c < Commands.size(); ++c) {
      const TUsage u = RunProgram(Commands[c]);
      if (!Remove[c].empty()) std::filesystem::remove(Remove[c]);
      failed[c] = failed[c] || !u.Ok;
      times[c].push_back(Wall ? u.Wall : u.Cpu);
    }
  for (size_t c = 0; c < Commands.size(); ++c)
    if (failed[c]) times[c].clear();
  return times;
}

inline double Median(std::vector<double> V) {
  if (V.empty()) return -1;
  std::sort(V.begin(), V.end());
  return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

// The row of Ours against Theirs, round by round; prints the spread of the ratios first.
// False when either failed.
inline bool Compare(const std::string& Measure, const std::vector<double>& Ours, const std::vector<double>& Theirs,
                    const std::string& Reference, double Scale, const char* Unit, double Target) {
  auto shown = [&](double V) { return V < 0 ? std::string("failed") : Fixed(V * Scale, Unit, 1); };
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(Ours.size(), Theirs.size()); ++i)
    if (Theirs[i] > 0) ratios.push_back(Ours[i] / Theirs[i]);
  const double ratio = Median(ratios);
  if (!ratios.empty())
    std::printf("%s: ratio min %.2f median %.2f max %.2f over %zu rounds\n", Measure.c_str(),
                *std::min_element(ratios.begin(), ratios.end()), ratio, *std::max_element(ratios.begin(), ratios.end()),
                ratios.size());
  Row(Measure, shown(Median(Ours)), Reference + " " + shown(Median(Theirs)), ratio, Target, true);
  return !Ours.empty() && !Theirs.empty();
}

// The client environment the server's folder holds, set in this process for the commands.
inline bool UseServer(const std::string& Dir) {
  std::ifstream env(Dir + "/env");
  if (!env) return false;
  for (std::string line; std::getline(env, line);)
    if (size_t eq = line.find('='); eq != std::string::npos)
      setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  return true;
}

// Starts a private server with Script (scripts/sound-server) in a new folder and points this
// process's clients at it, with no driver chosen; the folder, or "" when none started.
inline std::string StartServer(const std::string& Script) {
  // A short folder: the server's socket path must fit.
  char folder[] = "/tmp/tonvale-pwb-XXXXXX";
  if (mkdtemp(folder) == nullptr) return "";
  const std::string server = folder;
  if (!RunProgram({Script, "start", server}).Ok || !UseServer(server)) {
    std::fprintf(stderr, "no private PipeWire server (scripts/sound-server start failed)\n");
    RunProgram({Script, "stop", server});
    std::filesystem::remove_all(server);
    return "";
  }
  unsetenv("TONVALE_DRIVER");
  return server;
}

// Stops the server StartServer started and removes its folder.
inline void StopServer(const std::string& Script, const std::string& Server) {
  RunProgram({Script, "stop", Server});
  std::filesystem::remove_all(Server);
}

}  // namespace tonvale::bench
