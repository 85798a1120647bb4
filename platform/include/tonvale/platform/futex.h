// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// Sleeping on a 32-bit word of this process (a futex on Linux, WaitOnAddress on Windows). Unlike
/// a condition variable no lock goes with it, so a thread woken does not then wait for the lock
/// its waker still holds. A wait may return early: callers check their word again.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "tonvale/platform/export.h"

namespace tonvale::futex {

/// The clock of the deadlines: the monotonic one.
using TClock = std::chrono::steady_clock;
/// A point on TClock at which a wait gives up.
using TDeadline = TClock::time_point;

/// Sleeps while Word holds Expected, until woken or Deadline (nullptr: no limit). False once the
/// deadline has passed.
TONVALE_API bool Wait(std::atomic<uint32_t>& Word, uint32_t Expected, const TDeadline* Deadline = nullptr);

/// Wakes one thread sleeping on Word, or all of them when All is set. Async-signal-safe on Linux.
/// Word may be gone by now (its waiter saw the change and returned): the call then wakes nobody,
/// or a waiter that checks again.
TONVALE_API void Wake(std::atomic<uint32_t>& Word, bool All = false);

/// The deadline Milliseconds from now.
inline TDeadline DeadlineIn(uint32_t Milliseconds) { return TClock::now() + std::chrono::milliseconds(Milliseconds); }

}  // namespace tonvale::futex
