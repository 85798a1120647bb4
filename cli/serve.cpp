// SPDX-License-Identifier: MIT
// The loop that serves the main-thread hand-off: it sleeps on one descriptor that the hand-off's
// wake hook and the stop signals write to, so it wakes only when there is work (or, while
// progress is shown, for the next line).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport.h"

namespace tonvale::cli {
namespace {

std::atomic<bool> StopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> WakeFd{-1};  // an eventfd; -1 until InstallStopSignals
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: called from the handlers as well as from the queuing threads.
void Wake() {
  const int fd = WakeFd.load();
  const uint64_t one = 1;
  if (fd >= 0) (void)!write(fd, &one, sizeof one);  // a full counter is awake already
}

void OnStopSignal(int) {
  StopSignalled.store(true);
  Wake();
}

// Sleeps until woken or TimeoutMs passed (-1: no limit), then clears the wake-ups.
void Sleep(int TimeoutMs) {
  pollfd p{WakeFd.load(), POLLIN, 0};
  if (poll(&p, 1, TimeoutMs) > 0) {
    uint64_t count;
    (void)!read(p.fd, &count, sizeof count);
  }
}

}  // namespace

void InstallStopSignals() {
  if (WakeFd.load() < 0) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw TCliError(ExitFailed, std::string("cannot make the main loop's wake-up: ") + std::strerror(errno));
    WakeFd.store(fd);
  }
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

bool ServeUntil(const std::function<bool()>& Done, const std::function<void()>& AfterPass,
                const std::function<void()>& Tick) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  // The first line is shown at once: a device faster than real time may be done by the first look.
  if (Tick) Tick();
  next = Clock::now() + std::chrono::milliseconds(100);
  while (true) {
    if (StopSignalled.load()) return true;
    // A call queued after this look writes to the descriptor, so the sleep below returns.
    if (CheckSynchronize(0)) AfterPass();
    if (Done()) return false;
    int timeout = -1;
    if (Tick) {
      if (Clock::now() >= next) {
        Tick();
        next = Clock::now() + std::chrono::milliseconds(100);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 100));
    }
    Sleep(timeout);
  }
}

}  // namespace tonvale::cli
