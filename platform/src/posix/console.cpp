// SPDX-License-Identifier: MIT
#include "tonvale/platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace tonvale::console {
namespace {

std::atomic<bool> StopSignalled{false};
void (*StopHook)() = nullptr;
// The stop signals write a byte here, which ends a WaitReady; -1 until the handlers are installed.
int StopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  StopSignalled.store(true);
  if (StopPipe[1] >= 0) {
    const char byte = 0;
    (void)!write(StopPipe[1], &byte, 1);
  }
  if (StopHook != nullptr) StopHook();
  errno = saved;
}

bool Status(TStream Stream, struct stat& St) { return fstat(static_cast<int>(Stream), &St) == 0; }

}  // namespace

std::vector<std::string> Arguments(int Argc, char** Argv) { return std::vector<std::string>(Argv, Argv + Argc); }

TStream Standard(int Which) { return Which; }

bool GuardStandardStream(int Which) {
  if (fcntl(Which, F_GETFD) != -1) return true;
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0 && null != Which) dup2(null, Which), close(null);
  return false;
}

void PrepareStandardStreams() {}

void InstallStopHandler(void (*OnStop)()) {
  if (StopPipe[0] < 0 && pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) StopPipe[0] = StopPipe[1] = -1;
  StopHook = OnStop;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second signal ends the program at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Past a file-size limit a write fails (EFBIG) and is reported like a full disk; a closed
  // pipe fails with EPIPE, which the command handles.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return StopSignalled.load(); }

bool WaitReady(TStream Stream, bool Write) {
  pollfd fds[2] = {{static_cast<int>(Stream), static_cast<short>(Write ? POLLOUT : POLLIN), 0}, {StopPipe[0], POLLIN, 0}};
  // Without the pipe (none could be made) the flag is looked at every tenth of a second.
  const bool piped = StopPipe[0] >= 0;
  while (!StopSignalled.load()) {
    const int n = poll(fds, piped ? 2 : 1, piped ? -1 : 100);
    if (n < 0 && errno != EINTR) return true;  // the transfer itself reports what is wrong
    if (n > 0 && fds[0].revents != 0) return true;
  }
  return false;
}

bool IsTerminal(TStream Stream) { return isatty(static_cast<int>(Stream)) == 1; }

bool IsPipe(TStream Stream) {
  struct stat st {};
  return Status(Stream, st) && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool IsRegularFile(TStream Stream) {
  struct stat st {};
  return Status(Stream, st) && S_ISREG(st.st_mode);
}

int64_t FileLength(TStream Stream) {
  struct stat st {};
  return Status(Stream, st) ? st.st_size : -1;
}

int64_t Queued(TStream Stream) {
  int queued = 0;
  return ioctl(static_cast<int>(Stream), FIONREAD, &queued) == 0 ? queued : -1;
}

bool WriterGone(TStream Stream) {
  pollfd end{static_cast<int>(Stream), POLLIN | POLLRDHUP, 0};  // a socket's writer that shut down shows as POLLRDHUP
  return poll(&end, 1, 0) < 0 || (end.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

int64_t Write(TStream Stream, const void* Data, size_t Count, int& Error) {
  const ssize_t n = ::write(static_cast<int>(Stream), Data, Count);
  Error = n < 0 ? errno : 0;
  return n;
}

int MakeNonBlocking(TStream Stream) {
  if (!IsPipe(Stream)) return -1;
  const int fd = static_cast<int>(Stream);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? flags : -1;
}

void RestoreBlocking(TStream Stream, int Saved) {
  if (Saved >= 0) (void)fcntl(static_cast<int>(Stream), F_SETFL, Saved);
}

TStream OpenFifo(const std::string& Name) {
  struct stat st {};
  if (stat(Name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  // Without waiting for a writer; one that comes finds a reader and opens at once.
  return open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

std::string NameOf(TStream Stream) {
  // The reader's reads wait for data; it shares this descriptor's open file.
  const int fd = static_cast<int>(Stream);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return "/dev/fd/" + std::to_string(fd);
}

void Close(TStream Stream) { close(static_cast<int>(Stream)); }

void Sleep(uint32_t Milliseconds) { (void)poll(nullptr, 0, static_cast<int>(Milliseconds)); }

void RaiseThisThread() { (void)setpriority(PRIO_PROCESS, 0, std::min(getpriority(PRIO_PROCESS, 0), -10)); }

}  // namespace tonvale::console
