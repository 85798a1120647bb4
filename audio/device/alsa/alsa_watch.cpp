// SPDX-License-Identifier: MIT
#include "alsa/alsa_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace tonvale::alsa {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF;

// A folder that is not yet there is followed from the one above it, or the one above that.
constexpr int kLevelsUp = 2;

// Folders where other programs make and remove files all the time: following them would wake
// the watch for nothing.
bool Busy(const std::string& Folder) {
  for (const char* busy : {"/", "/dev", "/dev/shm", "/tmp", "/run"})
    if (Folder == busy) return true;
  return false;
}

bool IsFolder(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Parent(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  if (slash == std::string::npos || Path == "/") return "";
  return slash == 0 ? "/" : Path.substr(0, slash);
}

}  // namespace

std::string FolderToWatch(const std::string& Path) {
  std::string p = Path;
  for (int up = 0; up <= kLevelsUp && !p.empty() && !Busy(p); ++up, p = Parent(p))
    if (IsFolder(p)) return p;
  return "";
}

TAlsaWatch::TAlsaWatch(const std::vector<std::string>& Paths, std::function<void()> Changed)
    : FPaths(Paths), FChanged(std::move(Changed)) {
  FNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  FStop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FNotify < 0 || FStop < 0) return;
  AddWatches();
  FThread = std::thread([this] { Run(); });
}

// A folder already followed keeps its watch.
void TAlsaWatch::AddWatches() {
  std::set<std::string> folders;
  for (const std::string& p : FPaths)
    if (std::string f = FolderToWatch(p); !f.empty()) folders.insert(f);
  for (const std::string& f : folders) inotify_add_watch(FNotify, f.c_str(), kEvents);
}

TAlsaWatch::~TAlsaWatch() {
  if (FThread.joinable()) {
    const uint64_t one = 1;
    (void)!::write(FStop, &one, sizeof one);
    FThread.join();
  }
  if (FNotify >= 0) ::close(FNotify);
  if (FStop >= 0) ::close(FStop);
}

void TAlsaWatch::Run() {
  pollfd fds[2] = {{FNotify, POLLIN, 0}, {FStop, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0 || !Drained()) continue;
    AddWatches();
    FChanged();
  }
}

// Reads every pending event; whether there was one.
bool TAlsaWatch::Drained() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  while (::read(FNotify, buffer, sizeof buffer) > 0) any = true;
  return any;
}

}  // namespace tonvale::alsa
