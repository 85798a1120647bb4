// SPDX-License-Identifier: MIT
// The Tonvale window against the smallest Qt Widgets window built the same way, on the X display
// in DISPLAY (scripts/bench runs this under xvfb-run): time from start to the window's first frame
// (the first time it shows anything it painted; a window only mapped shows what lay under it),
// the best of rounds taken in turns (and beside it their medians), and the wake-ups (context
// switches of all its threads) and CPU the program takes while it sits idle. Prints table rows,
// and beside them the moment each window is mapped and the same minimal window laying out one
// label: what measuring any text costs (its fonts), which the empty window never pays.
//
// Usage: tonvale_window_bench TONVALE REFERENCE [rounds=21] [idle seconds=10]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench_util.h"

using namespace tonvale::bench;

namespace {

// A window's WM_NAME is Title.
bool Named(Display* X, Window W, const std::string& Title) {
  char* name = nullptr;
  const bool named = XFetchName(X, W, &name) && name != nullptr && Title == name;
  if (name) XFree(name);
  return named;
}

// Errors of requests about a window that has gone meanwhile: ignored (the request's answer says so).
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// Watches the top-level windows through the X server's own notifications instead of asking it
// about every window again and again, which would take the server from the programs measured.
// A Qt window has no background of its own: until the program paints it, it shows what the
// screen showed there before; its first frame is the moment a pixel of it shows something else.
class TWatcher {
 public:
  // Keeps the screen as it is now, before any program shows a window.
  explicit TWatcher(Display* X) : FX(X), FRoot(DefaultRootWindow(X)) {
    XSetErrorHandler(IgnoreError);
    XWindowAttributes a;
    XGetWindowAttributes(FX, FRoot, &a);
    FScreen = XGetImage(FX, FRoot, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    XSelectInput(FX, FRoot, SubstructureNotifyMask);
    XSync(FX, False);
  }
  ~TWatcher() {
    if (FScreen) XDestroyImage(FScreen);
  }
  TWatcher(const TWatcher&) = delete;
  TWatcher& operator=(const TWatcher&) = delete;

  struct TShown {
    double Mapped = -1, Painted = -1;  // seconds after Start
    bool Ended = false;                // the program ended (and was reaped)
  };

  // Follows one program from its start (Start is when it was spawned) until its window named
  // Title is painted, Pid ends or Limit has passed.
  TShown Follow(pid_t Pid, const std::string& Title, std::chrono::steady_clock::time_point Start,
                std::chrono::seconds Limit) {
    TShown shown;
    Window window = 0;
    unsigned long before = 0;     // the screen's pixel under the probe
    std::vector<Window> unnamed;  // mapped before their name was set
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(); };
    while (std::chrono::steady_clock::now() - Start < Limit) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {  // ended without painting a window
        shown.Ended = true;
        break;
      }
      while (window == 0 && XPending(FX)) {
        XEvent e;
        XNextEvent(FX, &e);
        Window w = 0;
        if (e.type == MapNotify && e.xmap.event == FRoot) {
          w = e.xmap.window;
          if (!Named(FX, w, Title)) {
            XSelectInput(FX, w, PropertyChangeMask);
            unnamed.push_back(w);
            w = 0;
          }
        } else if (e.type == PropertyNotify &&
                   std::find(unnamed.begin(), unnamed.end(), e.xproperty.window) != unnamed.end() &&
                   Named(FX, e.xproperty.window, Title)) {
          w = e.xproperty.window;
        }
        if (w != 0) {
          shown.Mapped = since();
          window = w;
          before = ScreenUnder(window);
        }
      }
      if (window == 0) {
        pollfd fd{ConnectionNumber(FX), POLLIN, 0};
        poll(&fd, 1, 2);
        continue;
      }
      if (XImage* image = XGetImage(FX, window, kProbe, kProbe, 1, 1, AllPlanes, ZPixmap)) {
        const bool painted = XGetPixel(image, 0, 0) != before;
        XDestroyImage(image);
        if (painted) {
          shown.Painted = since();
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    for (Window w : unnamed) XSelectInput(FX, w, NoEventMask);
    XSync(FX, True);  // what the program's windows do from now on is not the next one's
    return shown;
  }

 private:
  static constexpr int kProbe = 2;  // the pixel watched, from the window's top left corner

  unsigned long ScreenUnder(Window W) const {
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(FX, W, FRoot, kProbe, kProbe, &left, &top, &child);
    const bool inside = FScreen && left >= 0 && top >= 0 && left < FScreen->width && top < FScreen->height;
    return inside ? XGetPixel(FScreen, left, top) : BlackPixel(FX, DefaultScreen(FX));
  }

  Display* FX;
  Window FRoot;
  XImage* FScreen = nullptr;
};

struct TProgram {
  pid_t Pid = -1;
  double ShownAfter = -1;    // seconds to its first frame
  double MappedAfter = -1;   // seconds to its window mapped
};

TProgram Start(TWatcher& W, const std::string& Path, const std::string& Title, const char* Argument = nullptr) {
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
  const TWatcher::TShown shown = W.Follow(p.Pid, Title, start, std::chrono::seconds(30));
  if (shown.Ended) p.Pid = -1;
  p.MappedAfter = shown.Mapped;
  p.ShownAfter = shown.Painted;
  if (p.ShownAfter < 0) std::fprintf(stderr, "%s painted no window \"%s\"\n", Path.c_str(), Title.c_str());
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

double MedianOf(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t n = Values.size();
  return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// Seconds of each round, -1 where a program showed nothing.
using TRounds = std::vector<double>;

// The middle and the lowest of the rounds that showed something, in milliseconds.
double MedianMs(const TRounds& Rounds) {
  std::vector<double> shown;
  for (double t : Rounds)
    if (t >= 0) shown.push_back(t * 1e3);
  return shown.empty() ? -1 : MedianOf(shown);
}

double BestMs(const TRounds& Rounds) {
  double best = -1;
  for (double t : Rounds)
    if (t >= 0 && (best < 0 || t * 1e3 < best)) best = t * 1e3;
  return best;
}

// The middle of A / B over the rounds where both showed something (each round's pair ran side by
// side, through the same moments of the machine).
double PairedRatio(const TRounds& A, const TRounds& B) {
  std::vector<double> ratios;
  for (size_t r = 0; r < A.size() && r < B.size(); ++r)
    if (A[r] > 0 && B[r] > 0) ratios.push_back(A[r] / B[r]);
  return ratios.empty() ? -1 : MedianOf(ratios);
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: %s TONVALE REFERENCE [rounds=21] [idle seconds=10]\n", Argv[0]);
    return 2;
  }
  const std::string app = Argv[1], reference = Argv[2];
  const int repeats = Argc > 3 ? std::atoi(Argv[3]) : 21;
  const double idle = Argc > 4 ? std::atof(Argv[4]) : 10;
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "window bench: no X display (run it under xvfb-run)\n");
    return 1;
  }
  TWatcher watcher(x);
  TRounds painted[3], mapped[3];
  const std::string titles[3] = {"Tonvale", "Tonvale reference window", "Tonvale reference window"};
  const std::string paths[3] = {app, reference, reference};
  const char* arguments[3] = {nullptr, nullptr, "--label"};
  // Taken in turns, each round starting with the next program, so that what the machine does
  // meanwhile (and what the server still does for the program before) falls on all three alike.
  for (int r = 0; r < repeats; ++r)
    for (int k = 0; k < 3; ++k) {
      const int i = (r + k) % 3;
      TProgram p = Start(watcher, paths[i], titles[i], arguments[i]);
      painted[i].push_back(p.ShownAfter);
      mapped[i].push_back(p.MappedAfter);
      Stop(p);
    }
  double idleCpu[2] = {-1, -1}, wakeups[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    TProgram p = Start(watcher, paths[i], titles[i]);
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
  // The row: the best runs. What else the machine does only ever adds to a start-up, and a busy
  // machine adds to both alike, which would bring the middle runs' ratio towards 1 the busier it
  // is; the best runs are the ones it disturbed least.
  const auto ms = [](double Ms) { return Ms >= 0 ? Fixed(Ms, "ms", 1) : std::string("failed"); };
  const double best = BestMs(painted[0]), bestReference = BestMs(painted[1]);
  const double ratio = best > 0 && bestReference > 0 ? best / bestReference : -1;
  Row("window start-up to its first frame (Xvfb)", ms(best), "minimal Qt window " + ms(bestReference), ratio, 1.2,
      true);
  // Beside the table: the middle runs and rounds, the moment each window is mapped (before
  // anything is drawn in it), and the minimal window laying out one label, which loads the fonts
  // of any text that the empty window never loads.
  std::printf("first frame, median of %d rounds: Tonvale %s, minimal Qt window %s, Tonvale / it = %.2f\n", repeats,
              ms(MedianMs(painted[0])).c_str(), ms(MedianMs(painted[1])).c_str(), PairedRatio(painted[0], painted[1]));
  std::printf("window mapped, best: Tonvale %s, minimal Qt window %s, Tonvale / it = %.2f\n",
              ms(BestMs(mapped[0])).c_str(), ms(BestMs(mapped[1])).c_str(), BestMs(mapped[0]) / BestMs(mapped[1]));
  std::printf("the minimal window laying out one label paints its first frame after %s; Tonvale / it = %.2f\n",
              ms(BestMs(painted[2])).c_str(), best / BestMs(painted[2]));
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
  return ratio > 0 && idleCpu[0] >= 0 ? 0 : 1;
}
