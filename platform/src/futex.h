// SPDX-License-Identifier: MIT
#pragma once
// Sleeping on a 32-bit word of this process: the waits of the events and of the main-thread
// hand-off. Unlike a condition variable no lock goes with it, so a thread woken does not then wait
// for the lock its waker still holds. A wait may return early: callers check their word again.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace tonvale::futex {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

inline uint32_t* Address(std::atomic<uint32_t>& Word) { return reinterpret_cast<uint32_t*>(&Word); }

// Sleeps while Word holds Expected, until woken or the monotonic clock reaches Deadline (nullptr:
// no limit). False once the deadline has passed.
inline bool Wait(std::atomic<uint32_t>& Word, uint32_t Expected, const timespec* Deadline = nullptr) {
  return syscall(SYS_futex, Address(Word), FUTEX_WAIT_BITSET_PRIVATE, Expected, Deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY) == 0 ||
         errno != ETIMEDOUT;
}

// Wakes up to Count threads sleeping on Word. Async-signal-safe. Word may be gone by now (its
// waiter saw the change and returned): the call then wakes nobody, or a waiter that checks again.
inline void Wake(std::atomic<uint32_t>& Word, int Count = 1) {
  syscall(SYS_futex, Address(Word), FUTEX_WAKE_PRIVATE, Count, nullptr, nullptr, 0);
}

// The monotonic clock Milliseconds from now, for Wait.
inline timespec DeadlineIn(uint32_t Milliseconds) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(Milliseconds / 1000);
  t.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) ++t.tv_sec, t.tv_nsec -= 1000000000L;
  return t;
}

}  // namespace tonvale::futex
