// SPDX-License-Identifier: MIT
#pragma once
// Serving the main-thread hand-off in tests: a test plays the part of the event loop.
#include <chrono>
#include <cstdint>
#include <functional>

namespace tonvale::test {

// Runs queued main-thread calls until Done() holds or Timeout passes; returns Done().
bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
// Waits on Event in short slices until Done() holds or Timeout passes; returns Done(). For
// tests that drive a device directly, without the main-thread hand-off.
bool WaitOnEventUntil(intptr_t Event, const std::function<bool()>& Done, std::chrono::milliseconds Timeout);
// Runs queued main-thread calls for about Duration.
void PumpFor(std::chrono::milliseconds Duration);

}  // namespace tonvale::test
