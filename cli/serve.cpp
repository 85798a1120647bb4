// SPDX-License-Identifier: MIT
// The loop that serves the main-thread hand-off: it sleeps on one word that the hand-off's wake
// hook and the stop requests set, so it wakes only when there is work (or, while progress is
// shown, for the next line). A wake-up while the loop is awake costs no system call. A stop request
// also ends a wait on a pipe (WaitReady), which a handler may be in when it comes.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "tonvale/platform/console.h"
#include "tonvale/platform/futex.h"
#include "transport.h"

namespace tonvale::cli {
namespace {

using Clock = futex::TClock;

// 1 once woken since the loop last looked for work; the word the loop sleeps on.
std::atomic<uint32_t> Woken{0};
// 1 while the loop sleeps or is about to: only then does a wake-up need the system.
std::atomic<uint32_t> Sleeping{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Async-signal-safe: called from the handlers as well as from the queuing threads. The word is set
// before the sleeper is looked for, and the sleeper is announced before the word is looked at.
void Wake() {
  if (Woken.exchange(1) == 0 && Sleeping.load() != 0) futex::Wake(Woken);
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
  SetWakeMainThread(Wake);
  console::InstallStopHandler(Wake);
}

bool WaitReady(intptr_t Stream, bool Write) { return console::WaitReady(Stream, Write); }

bool ServeUntil(const std::function<bool()>& Done, const std::function<void()>& AfterPass,
                const std::function<void()>& Tick) {
  // The first line is shown at once: a device faster than real time may be done by the first look.
  if (Tick) Tick();
  auto next = Clock::now() + std::chrono::milliseconds(100);
  while (true) {
    // A wake-up from before this look is for work the look finds; one from after it is kept.
    Woken.store(0);
    if (console::StopRequested()) return true;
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
