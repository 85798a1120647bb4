// SPDX-License-Identifier: MIT
#pragma once
// An auto-reset event as the kernel functions and the main-thread hand-off share it. Its state is
// the word its waiters sleep on. A thread that queued a call for the main thread and will wait on
// the event next holds it meanwhile: a signal then wakes nobody, and the end of the call wakes the
// thread once, for both (TThread::SynchronizeThenWait); or the main thread takes that signal and
// queues the call again while the thread sleeps on (TThread::SynchronizeWhileSignalled).
#include <atomic>
#include <cstdint>
#include <memory>

#include "tonvale/platform/futex.h"
#include "tonvale/platform/kernel.h"

namespace tonvale {

struct TEventObject {
  static constexpr uint32_t Signalled = 1, Held = 2;
  std::atomic<uint32_t> State{0};
  std::atomic<uint32_t> Waiters{0};

  // Resets a signalled event that is not held; false otherwise.
  bool Take() {
    uint32_t signalled = Signalled;
    return State.compare_exchange_strong(signalled, 0);
  }
  // A signalled event, a held one or one nobody waits on needs no wake-up. The state is set
  // before the waiters are counted and a waiter is counted before it looks at the state, so one
  // of the two always sees the other.
  void Set() {
    if ((State.load() & Signalled) != 0) return;
    const uint32_t before = State.fetch_or(Signalled);
    if ((before & (Signalled | Held)) == 0 && Waiters.load() > 0) futex::Wake(State);
  }
  void Hold() { State.fetch_or(Held); }
  // Resets a signal that came while the event is held, and keeps the hold; false when none came.
  bool TakeHeld() {
    uint32_t both = Signalled | Held;
    return State.compare_exchange_strong(both, Held);
  }
  // Ends the hold; wakes the waiter if a signal came meanwhile, or anyway when Wake is set.
  void Unhold(bool Wake) {
    const uint32_t before = State.fetch_and(~Held);
    if (((before & Signalled) != 0 || Wake) && Waiters.load() > 0) futex::Wake(State, true);
  }
  // Sleeps until Ready(state) holds, the state being looked at after each wake-up; false once
  // Deadline passed (nullptr: no limit).
  template <typename F>
  bool SleepUntil(F&& Ready, const futex::TDeadline* Deadline = nullptr) {
    Waiters.fetch_add(1);
    bool ready = false, inTime = true;
    while (true) {
      const uint32_t state = State.load();
      ready = Ready(state);
      if (ready || !inTime) break;
      inTime = futex::Wait(State, state, Deadline);
    }
    Waiters.fetch_sub(1);
    return ready;
  }
};

// The event under Handle, or nullptr (last error EBADF) when none is open.
std::shared_ptr<TEventObject> FindEvent(HANDLE Handle);

}  // namespace tonvale
