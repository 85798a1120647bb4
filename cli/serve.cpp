// SPDX-License-Identifier: MIT
// The loop that serves the main-thread hand-off: it sleeps on one word that the hand-off's wake
// hook and the stop signals set, so it wakes only when there is work (or, while progress is shown,
// for the next line). A wake-up while the loop is awake costs no system call. A stop signal also
// ends a wait on a pipe (WaitReady), which a handler may be in when it comes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "tonvale/platform/futex.h"
#include "transport.h"

namespace tonvale::cli {
namespace {

using Clock = futex::TClock;

std::atomic<bool> StopSignalled{false};
// 1 once woken since the loop last looked for work; the word the loop sleeps on.
std::atomic<uint32_t> Woken{0};
// 1 while the loop sleeps or is about to: only then does a wake-up need the system.
std::atomic<uint32_t> Sleeping{0};
// The stop signals write a byte here, which ends a WaitReady; -1 until the handlers are installed.
int StopPipe[2] = {-1, -1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

// Async-signal-safe: called from the handlers as well as from the queuing threads. The word is set
// before the sleeper is looked for, and the sleeper is announced before the word is looked at.
void Wake() {
  if (Woken.exchange(1) == 0 && Sleeping.load() != 0) futex::Wake(Woken);
}

void OnStopSignal(int) {
  const int saved = errno;
  StopSignalled.store(true);
  if (StopPipe[1] >= 0) {
    const char byte = 0;
    (void)!write(StopPipe[1], &byte, 1);
  }
  Wake();
  errno = saved;
}

// Sleeps until woken or Until (none: no limit). A wake-up that came while the loop was awake
// (a pass queued during the round) returns at once, without the system call that would refuse it.
void Sleep(const Clock::time_point* Until) {
  if (Woken.load() != 0) return;
  Sleeping.store(1);
  futex::Wait(Woken, 0, Until);
  Sleeping.store(0);
}

}  // namespace

void InstallStopSignals() {
  if (StopPipe[0] < 0 && pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) StopPipe[0] = StopPipe[1] = -1;
  SetWakeMainThread(Wake);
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

bool WaitReady(int Fd, bool Write) {
  pollfd fds[2] = {{Fd, static_cast<short>(Write ? POLLOUT : POLLIN), 0}, {StopPipe[0], POLLIN, 0}};
  // Without the pipe (none could be made) the flag is looked at every tenth of a second.
  const bool piped = StopPipe[0] >= 0;
  while (!StopSignalled.load()) {
    const int n = poll(fds, piped ? 2 : 1, piped ? -1 : 100);
    if (n < 0 && errno != EINTR) return true;  // the transfer itself reports what is wrong
    if (n > 0 && fds[0].revents != 0) return true;
  }
  return false;
}

bool ServeUntil(const std::function<bool()>& Done, const std::function<void()>& AfterPass,
                const std::function<void()>& Tick) {
  // The first line is shown at once: a device faster than real time may be done by the first look.
  if (Tick) Tick();
  auto next = Clock::now() + std::chrono::milliseconds(100);
  while (true) {
    // A wake-up from before this look is for work the look finds; one from after it is kept.
    Woken.store(0);
    if (StopSignalled.load()) return true;
    if (CheckSynchronize(0)) AfterPass();
    if (Done()) return false;
    if (Tick && Clock::now() >= next) {
      Tick();
      next = Clock::now() + std::chrono::milliseconds(100);
    }
    Sleep(Tick ? &next : nullptr);
  }
}

}  // namespace tonvale::cli
