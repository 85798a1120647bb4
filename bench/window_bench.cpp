// SPDX-License-Identifier: MIT
// The Tonvale window against the smallest Qt Widgets window built the same way, on the X display
// in DISPLAY (scripts/bench runs this under xvfb-run): time from start to the window shown
// (mapped and viewable: its first frame), best of a few runs, and the wake-ups (context switches
// of all its threads) and CPU the program takes while it sits idle. Prints table rows, and beside
// them the same window laying out one label: what measuring any text costs (its fonts), which the
// empty window never pays.
//
// Usage: tonvale_window_bench TONVALE REFERENCE [repeats=5] [idle seconds=10]
#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_util.h"

using namespace tonvale::bench;

namespace {

// True when a viewable top-level window is named Title.
bool Shown(Display* X, const std::string& Title) {
  Window root = DefaultRootWindow(X), parent = 0, *children = nullptr;
  unsigned count = 0;
  bool found = false;
  if (!XQueryTree(X, root, &root, &parent, &children, &count)) return false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    if (XGetWindowAttributes(X, children[i], &a) && a.map_state == IsViewable && XFetchName(X, children[i], &name) &&
        name != nullptr) {
      found = Title == name;
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

struct TProgram {
  pid_t Pid = -1;
  double ShownAfter = -1;  // seconds
};

TProgram Start(Display* X, const std::string& Path, const std::string& Title, const char* Argument = nullptr) {
  TProgram p;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(Path.c_str()), const_cast<char*>(Argument), nullptr};
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&p.Pid, Path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", Path.c_str(), std::strerror(rc));
    p.Pid = -1;
    return p;
  }
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    int status = 0;
    if (waitpid(p.Pid, &status, WNOHANG) == p.Pid) {  // ended without showing a window
      p.Pid = -1;
      break;
    }
    if (Shown(X, Title)) {
      p.ShownAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (p.ShownAfter < 0) std::fprintf(stderr, "%s showed no window \"%s\"\n", Path.c_str(), Title.c_str());
  return p;
}

void Stop(TProgram& P) {
  if (P.Pid <= 0) return;
  kill(P.Pid, SIGTERM);
  int status = 0;
  while (waitpid(P.Pid, &status, 0) < 0 && errno == EINTR) {
  }
  P.Pid = -1;
}

// User + system seconds of a running process, all its threads.
double CpuOf(pid_t Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches so far of every thread of a running process.
long long SwitchesOf(pid_t Pid) {
  long long total = 0;
  const std::string tasks = "/proc/" + std::to_string(Pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
  }
  closedir(dir);
  return total;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: %s TONVALE REFERENCE [repeats=5] [idle seconds=10]\n", Argv[0]);
    return 2;
  }
  const std::string app = Argv[1], reference = Argv[2];
  const int repeats = Argc > 3 ? std::atoi(Argv[3]) : 5;
  const double idle = Argc > 4 ? std::atof(Argv[4]) : 10;
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "window bench: no X display (run it under xvfb-run)\n");
    return 1;
  }
  double best[3] = {1e9, 1e9, 1e9};
  const std::string titles[3] = {"Tonvale", "Tonvale reference window", "Tonvale reference window"};
  const std::string paths[3] = {app, reference, reference};
  const char* arguments[3] = {nullptr, nullptr, "--label"};
  for (int r = 0; r < repeats; ++r)
    for (int i = 0; i < 3; ++i) {
      TProgram p = Start(x, paths[i], titles[i], arguments[i]);
      if (p.ShownAfter >= 0) best[i] = std::min(best[i], p.ShownAfter);
      Stop(p);
    }
  double idleCpu[2] = {-1, -1}, wakeups[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    TProgram p = Start(x, paths[i], titles[i]);
    if (p.ShownAfter >= 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up work done
      const double before = CpuOf(p.Pid);
      const long long switchesBefore = SwitchesOf(p.Pid);
      std::this_thread::sleep_for(std::chrono::duration<double>(idle));
      const long long switchesAfter = SwitchesOf(p.Pid);
      const double after = CpuOf(p.Pid);
      if (before >= 0 && after >= 0) idleCpu[i] = (after - before) / idle * 100;
      if (switchesBefore >= 0 && switchesAfter >= 0) wakeups[i] = static_cast<double>(switchesAfter - switchesBefore) / idle;
    }
    Stop(p);
  }
  XCloseDisplay(x);
  const bool ok = best[0] < 1e9 && best[1] < 1e9;
  Row("window start-up to its first frame (Xvfb)", ok ? Fixed(best[0] * 1e3, "ms", 1) : "failed",
      "minimal Qt window " + (best[1] < 1e9 ? Fixed(best[1] * 1e3, "ms", 1) : std::string("failed")),
      ok ? best[0] / best[1] : -1, 1.2, true);
  // Beside the table: how much of the gap is the fonts of any text, which the empty window skips.
  if (best[0] < 1e9 && best[2] < 1e9)
    std::printf("the minimal window laying out one label shows after %.1f ms; Tonvale / it = %.2f\n", best[2] * 1e3,
                best[0] / best[2]);
  // The target is absolute: an idle window does not wake at all.
  std::printf("ROW\twindow idle wake-ups over %.0f s\t%s\tminimal Qt window %s\t%s\t0 a second\t%s\n", idle,
              wakeups[0] >= 0 ? Fixed(wakeups[0], "/s", 1).c_str() : "failed",
              wakeups[1] >= 0 ? Fixed(wakeups[1], "/s", 1).c_str() : "failed", "-",
              wakeups[0] == 0 ? "yes" : "NO");
  // The target is absolute (under 0.5% of one core); the reference is shown beside it.
  std::printf("ROW\twindow idle CPU over %.0f s\t%s\tminimal Qt window %s\t%s\t< 0.50%% of a core\t%s\n", idle,
              idleCpu[0] >= 0 ? Fixed(idleCpu[0], "%", 2).c_str() : "failed",
              idleCpu[1] >= 0 ? Fixed(idleCpu[1], "%", 2).c_str() : "failed", "-",
              idleCpu[0] >= 0 && idleCpu[0] < 0.5 ? "yes" : "NO");
  return ok && idleCpu[0] >= 0 ? 0 : 1;
}
