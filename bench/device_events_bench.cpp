// SPDX-License-Identifier: MIT
// How soon a node created (and destroyed) with pw-cli reaches a program, on a private server
// (scripts/sound-server): the library's device-change event on the main thread of this process
// and the line of `tonvale-cli devices --watch`, against `pw-dump --monitor` printing the same
// node. All three follow the server at once; each round starts the clock as pw-cli is started.
// Rows: the medians of the rounds.
//
// Usage: tonvale_device_events_bench TONVALE_CLI SOUND_SERVER_SCRIPT [repeats=15]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "bench_rounds.h"
#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"

extern char** environ;

using namespace tonvale::bench;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point T) { return std::chrono::duration<double, std::milli>(Clock::now() - T).count(); }

// A program started with its standard output into a pipe this process reads (-1 for none).
struct TChild {
  pid_t Pid = -1;
  int Out = -1;
  std::string Text;  // everything it printed so far

  void Read() {
    char buffer[65536];
    for (ssize_t n; Out >= 0 && (n = ::read(Out, buffer, sizeof buffer)) > 0;)
      Text.append(buffer, static_cast<size_t>(n));
  }
};

TChild Spawn(const std::vector<std::string>& Argv, bool Piped) {
  TChild c;
  int pipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (Piped && ::pipe2(pipe, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&c.Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) c.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe[1] >= 0) ::close(pipe[1]);
  c.Out = pipe[0];
  if (c.Out >= 0) fcntl(c.Out, F_SETFL, O_NONBLOCK);
  return c;
}

void Finish(TChild& C, int Signal) {
  if (C.Pid > 0) {
    if (Signal != 0) kill(C.Pid, Signal);
    waitpid(C.Pid, nullptr, 0);
  }
  if (C.Out >= 0) ::close(C.Out);
  C = {};
}

int gWake = -1;  // an eventfd the main-thread hand-off writes

bool Listed(const std::string& Name) {
  for (uint32_t i = 0, n = tonvale::waveOutGetNumDevs(); i < n; ++i)
    if (tonvale::waveOutGetDeviceName(static_cast<int32_t>(i)) == Name) return true;
  return false;
}

// One change measured on all three: the milliseconds until each saw it (-1: not within 5 s).
struct TSeen {
  double Event = -1, Watch = -1, Dump = -1;
};

class TBench {
 public:
  TBench(const std::string& Cli) {
    tonvale::SetActiveWaveDriver(tonvale::CreateWaveDriver("pipewire"));
    gWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    tonvale::SetWakeMainThread([] {
      const uint64_t one = 1;
      (void)!::write(gWake, &one, sizeof one);
    });
    tonvale::SetDevicesChangedHandler([this](uint32_t) {
      if (FStart && FEventMs < 0 && Listed(FName) == FPresent) FEventMs = MsSince(*FStart);
    });
    FDump = Spawn({"pw-dump", "--monitor"}, true);
    FWatch = Spawn({Cli, "--driver", "pipewire", "devices", "--watch"}, true);
    Serve(Clock::now() + std::chrono::seconds(2), [] { return false; });  // their first listings
  }
  ~TBench() {
    tonvale::SetDevicesChangedHandler({});
    Finish(FDump, SIGINT);
    Finish(FWatch, SIGINT);
  }

  // Starts Argv and waits until all three saw the node Name come (Present) or go.
  TSeen Measure(const std::vector<std::string>& Argv, const std::string& Name, bool Present) {
    const size_t dumpFrom = FDump.Text.size(), watchFrom = FWatch.Text.size();
    const std::string watchLine = std::string(Present ? "+ output " : "- output ");
    FName = Name;
    FPresent = Present;
    FEventMs = -1;
    TSeen seen;
    const Clock::time_point start = Clock::now();
    FStart = start;
    TChild cli = Spawn(Argv, false);
    auto found = [](const TChild& C, size_t From, const std::string& What) {
      return C.Text.find(What, From) != std::string::npos;
    };
    Serve(start + std::chrono::seconds(5), [&] {
      if (seen.Dump < 0 && found(FDump, dumpFrom, DumpMark(Name, Present))) seen.Dump = MsSince(start);
      if (seen.Watch < 0 && WatchSaw(watchFrom, watchLine, Name)) seen.Watch = MsSince(start);
      seen.Event = FEventMs;
      return seen.Dump >= 0 && seen.Watch >= 0 && seen.Event >= 0;
    });
    FStart.reset();
    Finish(cli, 0);
    return seen;
  }

 private:
  // What pw-dump prints for the node: its name as it comes, its object with no info as it goes.
  std::string DumpMark(const std::string& Name, bool Present) {
    const std::string named = "\"node.name\": \"" + Name + "\"";
    if (Present) return named;
    const size_t at = FDump.Text.rfind(named);
    const size_t id = at == std::string::npos ? at : FDump.Text.rfind("\n    \"id\": ", at);
    if (id == std::string::npos) return "\x01";
    const size_t end = FDump.Text.find(',', id);
    return FDump.Text.substr(id, end - id) + ",\n    \"info\": null";
  }

  bool WatchSaw(size_t From, const std::string& Line, const std::string& Name) {
    for (size_t at = FWatch.Text.find(Line, From); at != std::string::npos; at = FWatch.Text.find(Line, at + 1)) {
      const size_t end = FWatch.Text.find('\n', at);
      if (end != std::string::npos && FWatch.Text.compare(end - Name.size(), Name.size(), Name) == 0) return true;
    }
    return false;
  }

  // Reads the pipes and serves the main thread as things come, until Done holds or Until.
  void Serve(Clock::time_point Until, const std::function<bool()>& Done) {
    while (!Done() && Clock::now() < Until) {
      pollfd fds[3] = {{FDump.Out, POLLIN, 0}, {FWatch.Out, POLLIN, 0}, {gWake, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - Clock::now()).count();
      ::poll(fds, 3, static_cast<int>(std::max<long long>(left, 0)) + 1);
      uint64_t count;
      if (::read(gWake, &count, sizeof count) > 0) tonvale::CheckSynchronize(0);
      FDump.Read();
      FWatch.Read();
    }
  }

  TChild FDump, FWatch;
  std::optional<Clock::time_point> FStart;
  std::string FName;
  bool FPresent = true;
  double FEventMs = -1;
};

void Report(const char* What, const std::vector<TSeen>& Rounds) {
  std::vector<double> event, watch, dump;
  for (const TSeen& s : Rounds) {
    event.push_back(s.Event < 0 ? 1e9 : s.Event);
    watch.push_back(s.Watch < 0 ? 1e9 : s.Watch);
    dump.push_back(s.Dump < 0 ? 1e9 : s.Dump);
  }
  const double e = Median(event), w = Median(watch), d = Median(dump);
  const auto ms = [](double Ms) { return Ms < 1e9 ? Fixed(Ms, "ms", 1) : std::string("failed"); };
  const std::string reference = "pw-dump --monitor " + ms(d);
  Row(std::string("device event on the main thread after ") + What, ms(e), reference, e < 1e9 && d > 0 ? e / d : 0,
      1.0, true);
  Row(std::string("devices --watch line after ") + What, ms(w), reference, w < 1e9 && d > 0 ? w / d : 0, 1.0, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI SOUND_SERVER_SCRIPT [repeats]\n", argv[0]);
    return 2;
  }
  const std::string cli = argv[1], script = argv[2];
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
  const std::string server = StartServer(script);
  if (server.empty()) return 1;
  std::vector<TSeen> created, destroyed;
  {
    TBench bench(cli);
    for (int r = 0; r < repeats; ++r) {
      const std::string name = "tonvale-bench-" + std::to_string(r);
      created.push_back(bench.Measure({"pw-cli", "create-node", "adapter",
                                       "{ factory.name = support.null-audio-sink node.name = " + name +
                                           " node.description = " + name + " media.class = Audio/Sink "
                                           "audio.position = [ FL FR ] object.linger = true }"},
                                      name, true));
      destroyed.push_back(bench.Measure({"pw-cli", "destroy", name}, name, false));
      std::printf("round %d: created: event %.1f ms, --watch %.1f ms, pw-dump %.1f ms; destroyed: %.1f, %.1f, %.1f ms\n",
                  r, created.back().Event, created.back().Watch, created.back().Dump, destroyed.back().Event,
                  destroyed.back().Watch, destroyed.back().Dump);
    }
  }
  Report("pw-cli create-node", created);
  Report("pw-cli destroy", destroyed);
  StopServer(script, server);
  return 0;
}
