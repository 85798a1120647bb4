#pragma once
// Serving the main-thread hand-off in tests: a test plays the part of the event loop.
#include <chrono>
#include <functional>

namespace tonvale::test {

// Runs queued main-thread calls until Done() holds or Timeout passes; returns Done().
bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
// Runs queued main-thread calls for about Duration.
void PumpFor(std::chrono::milliseconds Duration);

}  // namespace tonvale::test
