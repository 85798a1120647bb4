// SPDX-License-Identifier: MIT
// The real program under Xvfb with a window manager, on file-backed ALSA devices, driven by
// synthetic mouse clicks and keys: record, save through the real dialog, play, close through the
// window manager. Leaves a screenshot of the screen in the build folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alsa_home.h"
#include "tonvale/audio.h"
// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace tonvale::testing {
namespace {

using namespace std::chrono_literals;

bool OnPath(const std::string& Tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    if (access((dirs.substr(start, end - start) + "/" + Tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return Done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A child process, killed if still running when the object goes.
class TChild {
 public:
  TChild() = default;
  // Standard output is dropped; standard error goes to ErrorLog when one is named.
  TChild(const std::vector<std::string>& Args, const std::vector<int>& KeepFds = {}, const std::string& ErrorLog = "") {
    std::vector<char*> argv;
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null, STDOUT_FILENO);
    if (!ErrorLog.empty())
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int fd : KeepFds) posix_spawn_file_actions_adddup2(&actions, fd, fd);  // clears close-on-exec
    if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(null);
  }
  TChild(TChild&& Other) noexcept : FPid(std::exchange(Other.FPid, -1)), FStatus(Other.FStatus) {}
  TChild& operator=(TChild&& Other) noexcept {
    Kill();
    FPid = std::exchange(Other.FPid, -1);
    FStatus = Other.FStatus;
    return *this;
  }
  ~TChild() { Kill(); }

  bool Started() const { return FPid > 0; }
  // True once the child has ended (its status is then kept).
  bool Ended() {
    if (FPid <= 0) return true;
    if (waitpid(FPid, &FStatus, WNOHANG) != FPid) return false;
    FPid = -1;
    return true;
  }
  int ExitCode() const { return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus); }
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, &FStatus, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  int FStatus = 0;
};

// Runs a command to its end; returns its standard output, or nothing when it failed.
bool RunCommand(const std::string& Command, std::string* Output = nullptr) {
  FILE* p = popen((Command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return false;
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  if (Output) *Output = out;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Help and version are printed without a display; anything else the program does not take is a
// bad argument (2).
TEST(ProgramArguments, HelpAndVersionNeedNoDisplayAndAnUnknownOptionIsRefused) {
  const std::string program = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '") + TONVALE_PROGRAM + "'";
  std::string out;
  EXPECT_TRUE(RunCommand(program + " --version", &out));
  EXPECT_EQ(out, "tonvale " TONVALE_VERSION "\n");
  EXPECT_TRUE(RunCommand(program + " --help", &out));
  EXPECT_EQ(out.rfind("Usage: tonvale ", 0), 0u) << out;
  FILE* p = popen((program + " --volume 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, p);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(std::string(buf, n).rfind("tonvale: unknown option --volume\n", 0), 0u) << buf;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "wmctrl"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FXvfb = TChild({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                   {fds[1]});
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_TRUE(FXvfb.Started() && !number.empty()) << "Xvfb did not start";
    FDisplay = ":" + number;
    setenv("DISPLAY", FDisplay.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    const auto WmLogText = [](const std::string& Path) {
      const std::vector<uint8_t> text = ReadFileBytes(Path);
      return std::string(text.begin(), text.end());
    };
    // A loaded machine can take the window manager a while; one that ended is started again.
    const std::string wmLog = ::testing::TempDir() + "openbox-" + number + ".log";
    bool wmUp = false;
    for (int attempt = 0; attempt < 3 && !wmUp; ++attempt) {
      FWm = TChild({"openbox", "--sm-disable"}, {}, wmLog);
      wmUp = WaitFor([this] { return RunCommand("wmctrl -m") || FWm.Ended(); }, 30s) && !FWm.Ended();
    }
    ASSERT_TRUE(wmUp) << "the window manager did not start: " << WmLogText(wmLog);
  }

  // Client-area coordinates of the window's controls (the layout's).
  void Click(int X, int Y) {
    ASSERT_TRUE(RunCommand("xdotool mousemove --window " + FWindow + " " + std::to_string(X) + " " + std::to_string(Y) +
                    " click 1"));
  }
  std::string ActiveTitle() {
    std::string title;
    RunCommand("xdotool getactivewindow getwindowname", &title);
    while (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
  }

  // Save... (448, 288) through the real dialog, the name typed without its suffix; waits until
  // Name.wav loads and gives what it holds.
  void SaveThroughTheDialog(const std::string& Name, uint32_t& Rate, uint16_t& Bits, uint16_t& Channels,
                            std::vector<uint8_t>& Data) {
    Click(496, 300);
    ASSERT_TRUE(WaitFor([&] { return ActiveTitle() != "Tonvale" && !ActiveTitle().empty(); }, 10s))
        << "no dialog came up";
    ASSERT_TRUE(RunCommand("xdotool type --delay 2 '" + Name + "'"));
    ASSERT_TRUE(RunCommand("xdotool key Return"));
    ASSERT_TRUE(WaitFor(
        [&] {
          try {
            LoadWave(Name + ".wav", Rate, Bits, Channels, Data);
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        10s))
        << "nothing was saved";
  }

  // Starts the program and waits for its window (FWindow).
  TChild StartProgram(const std::vector<std::string>& Args = {}, const std::string& Log = "") {
    std::vector<std::string> argv{TONVALE_PROGRAM};
    argv.insert(argv.end(), Args.begin(), Args.end());
    TChild app(argv, {}, Log);
    EXPECT_TRUE(app.Started());
    FWindow.clear();
    EXPECT_TRUE(WaitFor(
        [&] { return RunCommand("xdotool search --onlyvisible --name '^Tonvale$'", &FWindow) || app.Ended(); }, 20s));
    EXPECT_FALSE(app.Ended()) << "the program ended with " << app.ExitCode();
    FWindow = FWindow.substr(0, FWindow.find('\n'));
    return app;
  }

  std::string FDisplay, FWindow;
  TChild FXvfb, FWm;
};

// The 32-bit items of a window property.
std::vector<unsigned long> Property(Display* X, Window W, const char* Name, Atom Type) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(X, W, XInternAtom(X, Name, False), 0, 64, False, Type, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32)
    out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  if (data != nullptr) XFree(data);
  return out;
}

std::vector<std::string> AtomNames(Display* X, const std::vector<unsigned long>& Atoms) {
  std::vector<std::string> out;
  for (unsigned long a : Atoms) {
    char* name = XGetAtomName(X, a);
    out.emplace_back(name ? name : "");
    if (name) XFree(name);
  }
  return out;
}

bool Has(const std::vector<std::string>& Names, const std::string& Name) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

struct QRectLike {
  int Left, Top, Width, Height;
};

// The recovery file's data as a kill left it: everything after the header, in whole frames.
std::vector<uint8_t> RecoveryData(const std::string& Path, size_t Frame) {
  std::vector<uint8_t> file = ReadFileBytes(Path);
  if (file.size() < 44) return {};
  file.erase(file.begin(), file.begin() + 44);
  file.resize(file.size() - file.size() % Frame);
  return file;
}

// Killed while recording, started again, the question answered with the keyboard: what reached
// the recovery file is saved.
TEST_F(DesktopTest, ARecordingKilledMidwayIsOfferedBackAtTheNextStartAndSaved) {
  TAlsaTestHome home;
  home.AddFilePcm("tvin", "Test input");
  home.AddFilePcm("tvout", "Test output");
  home.AddConfig("pcm.!default { type asym playback.pcm \"tvout\" capture.pcm \"tvin\" }");
  home.Install();
  const std::string state = home.PathOf("state");
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  const std::vector<uint8_t> input = PatternBytes(4 << 20, 17);
  home.WriteInput("tvin", input);
  const std::string recovery = state + "/tonvale/recording-1.wav";
  const auto size = [](const std::string& Path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(Path, ec);
    return ec ? uintmax_t{0} : n;
  };

  std::vector<uint8_t> kept;
  {
    TChild app = StartProgram();
    ASSERT_FALSE(FWindow.empty());
    RunCommand("xdotool windowactivate --sync " + FWindow);
    Click(72, 260);  // Record
    ASSERT_TRUE(WaitFor([&] { return size(recovery) >= 44 + 3 * 65536; }, 20s)) << "nothing reached " << recovery;
    app.Kill();
    kept = RecoveryData(recovery, 4);
    ASSERT_TRUE(WaitFor([&] { return !RunCommand("xdotool search --onlyvisible --name '^Tonvale$'"); }, 10s));
  }
  ASSERT_GE(kept.size(), 3u * 65536);

  const std::string log = std::filesystem::path(TONVALE_SCREENSHOT).replace_extension(".recovery.log").string();
  TChild app = StartProgram({}, log);
  ASSERT_FALSE(FWindow.empty()) << "no question came up";
  const std::string question = FWindow;
  RunCommand("xdotool windowactivate --sync " + question);
  ASSERT_TRUE(RunCommand("xdotool key Return"));  // Yes, the default
  ASSERT_TRUE(WaitFor(
      [&] {
        return RunCommand("xdotool search --onlyvisible --name '^Tonvale$'", &FWindow) &&
               FWindow.substr(0, FWindow.find('\n')) != question;
      },
      10s));
  FWindow = FWindow.substr(0, FWindow.find('\n'));
  RunCommand("xdotool windowactivate --sync " + FWindow);

  const std::string saved = home.PathOf("restored");
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  ASSERT_NO_FATAL_FAILURE(SaveThroughTheDialog(saved, rate, bits, channels, data));
  EXPECT_EQ(rate, 8000u);
  ASSERT_LE(data.size(), kept.size());
  EXPECT_GE(data.size() + 65536, kept.size()) << "at most one block short";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), kept.begin()));
  const size_t from_input = std::min(data.size(), input.size());
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + from_input, data.begin())) << "what was recorded";
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(recovery); }, 5s)) << "saved: the recovery file goes";

  ASSERT_TRUE(RunCommand("wmctrl -c Tonvale"));
  EXPECT_TRUE(WaitFor([&] { return app.Ended(); }, 20s)) << "the window did not close";
  unsetenv("XDG_STATE_HOME");
}

// Two screenshots while recording: the meter moves, and nothing else in the window changes but
// the status line under it.
TEST_F(DesktopTest, WhileRecordingTheMeterMovesAndNothingElseChanges) {
  TAlsaTestHome home;
  home.AddFilePcm("tvin", "Test input");
  home.AddFilePcm("tvout", "Test output");
  home.AddConfig("pcm.!default { type asym playback.pcm \"tvout\" capture.pcm \"tvin\" }");
  home.Install();
  setenv("XDG_STATE_HOME", home.PathOf("state").c_str(), 1);
  // Loud throughout: the file device records faster than real time and repeats its last frames.
  home.WriteInput("tvin", PatternBytes(1 << 20, 23));
  TChild app = StartProgram();
  ASSERT_FALSE(FWindow.empty());
  RunCommand("xdotool windowactivate --sync " + FWindow);
  Display* x = XOpenDisplay(FDisplay.c_str());
  ASSERT_NE(x, nullptr);
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(x, std::stoul(FWindow), DefaultRootWindow(x), 0, 0, &left, &top, &child);
  XCloseDisplay(x);

  Click(72, 260);  // Record
  const std::string shots[2] = {home.PathOf("recording-1.png"), home.PathOf("recording-2.png")};
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(RunCommand(std::string("'") + TONVALE_GRAB + "' '" + shots[0] + "'"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(RunCommand(std::string("'") + TONVALE_GRAB + "' '" + shots[1] + "'"));
  Click(284, 260);  // Stop
  std::filesystem::copy_file(shots[1], std::filesystem::path(TONVALE_SCREENSHOT).replace_extension(".recording.png"),
                             std::filesystem::copy_options::overwrite_existing);
  std::string diff;
  ASSERT_TRUE(RunCommand(std::string("'") + TONVALE_GRAB + "' --diff '" + shots[0] + "' '" + shots[1] + "'", &diff));
  ASSERT_NE(diff, "none\n") << "the meter did not move";
  int dx = 0, dy = 0, dw = 0, dh = 0;
  ASSERT_EQ(std::sscanf(diff.c_str(), "%d %d %d %d", &dx, &dy, &dw, &dh), 4) << diff;
  const QRectLike changed{dx - left, dy - top, dw, dh};
  // The band between the sliders (bottom 179) and the status line (216 + 17), across the controls.
  EXPECT_GE(changed.Left, 24) << diff;
  EXPECT_LE(changed.Left + changed.Width, 545) << diff;
  EXPECT_GE(changed.Top, 179) << diff;
  EXPECT_LE(changed.Top + changed.Height, 233) << diff;
  EXPECT_LT(changed.Top, 216) << "the meter's band is among the changes";
  ASSERT_TRUE(RunCommand("wmctrl -c Tonvale"));
  EXPECT_TRUE(WaitFor([&] { return app.Ended(); }, 20s)) << "the window did not close";
  unsetenv("XDG_STATE_HOME");
}

// What the window asks of the window manager, and what the manager then offers, read back from
// the window's properties: a fixed size, a title bar with the system menu and close, no minimise
// or maximise button and no such function.
TEST_F(DesktopTest, TheTitleBarAsksForTheSystemMenuAndCloseOnly) {
  TAlsaTestHome home;
  home.Install();
  TChild app = StartProgram();
  ASSERT_FALSE(FWindow.empty());
  Display* x = XOpenDisplay(FDisplay.c_str());
  ASSERT_NE(x, nullptr);
  const Window w = std::stoul(FWindow);
  // _MOTIF_WM_HINTS: flags, functions, decorations.
  const std::vector<unsigned long> mwm = Property(x, w, "_MOTIF_WM_HINTS", AnyPropertyType);
  ASSERT_GE(mwm.size(), 3u);
  constexpr unsigned long kFunctions = 1, kDecorations = 2, kAll = 1;
  constexpr unsigned long kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
  constexpr unsigned long kDecorMenu = 16, kDecorMinimize = 32, kDecorMaximize = 64, kDecorTitle = 8;
  EXPECT_EQ(mwm[0] & (kFunctions | kDecorations), kFunctions | kDecorations);
  EXPECT_EQ(mwm[1] & (kAll | kFuncMinimize | kFuncMaximize), 0u);
  EXPECT_NE(mwm[1] & kFuncClose, 0u);
  EXPECT_EQ(mwm[2] & (kAll | kDecorMinimize | kDecorMaximize), 0u);
  EXPECT_EQ(mwm[2] & (kDecorMenu | kDecorTitle), kDecorMenu | kDecorTitle);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x, w, &hints, &supplied));
  EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
  EXPECT_EQ(hints.min_width, hints.max_width);
  EXPECT_EQ(hints.min_height, hints.max_height);

  // What the window manager offers: close and move, no maximise, no resize.
  std::vector<std::string> actions;
  ASSERT_TRUE(WaitFor(
      [&] {
        actions = AtomNames(x, Property(x, w, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM));
        return !actions.empty();
      },
      5s));
  EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_CLOSE"));
  EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_MOVE"));
  for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_FALSE(Has(actions, refused)) << refused;
  XCloseDisplay(x);
}

TEST_F(DesktopTest, RecordSavePlayAndCloseWithTheMouse) {
  TAlsaTestHome home;
  home.AddFilePcm("tvin", "Test input");
  home.AddFilePcm("tvout", "Test output");
  home.AddConfig("pcm.!default { type asym playback.pcm \"tvout\" capture.pcm \"tvin\" }");
  home.Install();
  const std::vector<uint8_t> input = PatternBytes(150000, 42);
  home.WriteInput("tvin", input);

  // The program's standard error is kept beside the screenshot.
  const std::string log = std::filesystem::path(TONVALE_SCREENSHOT).replace_extension(".log").string();
  TChild app({TONVALE_PROGRAM}, {}, log);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(WaitFor([&] { return RunCommand("xdotool search --onlyvisible --name '^Tonvale$'", &FWindow) || app.Ended(); },
                      20s));
  ASSERT_FALSE(app.Ended()) << "the program ended with " << app.ExitCode();
  FWindow = FWindow.substr(0, FWindow.find('\n'));
  ASSERT_FALSE(FWindow.empty());
  RunCommand("xdotool windowactivate --sync " + FWindow);

  // Record (24, 248 + 97 x 25), and Stop (236, 248) once the input has been read: the file device
  // also writes what it records to tvin.out. It records as fast as it is read, so the recording
  // is kept short.
  Click(72, 260);
  const auto size = [](const std::string& Path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(Path, ec);
    return ec ? uintmax_t{0} : n;
  };
  EXPECT_TRUE(WaitFor([&] { return size(home.PathOf("tvin.out")) >= 2 * input.size(); }, 20s));
  std::this_thread::sleep_for(100ms);
  Click(284, 260);

  const std::string saved = home.PathOf("take");
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  ASSERT_NO_FATAL_FAILURE(SaveThroughTheDialog(saved, rate, bits, channels, data));
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(channels, 2);
  ASSERT_GE(data.size(), input.size());
  // Past its end the file device repeats stale frames; what was recorded starts with the input.
  EXPECT_TRUE(std::equal(input.begin(), input.end(), data.begin()));

  // Play (130, 248): everything recorded reaches the output file.
  ASSERT_TRUE(WaitFor([&] { return ActiveTitle() == "Tonvale"; }, 10s));
  Click(178, 260);
  ASSERT_TRUE(WaitFor([&] { return size(home.PathOf("tvout.out")) >= data.size(); }, 30s));
  EXPECT_EQ(home.ReadOutput("tvout"), data);
  std::this_thread::sleep_for(300ms);  // playback ends by itself at a timer tick

  EXPECT_TRUE(RunCommand(std::string("'") + TONVALE_GRAB + "' '" + TONVALE_SCREENSHOT + "'"));
  ASSERT_TRUE(RunCommand("wmctrl -c Tonvale"));
  ASSERT_TRUE(WaitFor([&] { return app.Ended(); }, 20s)) << "the window did not close";
  EXPECT_EQ(app.ExitCode(), 0) << [&] {
    const std::vector<uint8_t> text = ReadFileBytes(log);
    return std::string(text.end() - std::min<size_t>(text.size(), 4000), text.end());
  }();
}

}  // namespace
}  // namespace tonvale::testing
