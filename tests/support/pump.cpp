// SPDX-License-Identifier: MIT
#include "pump.h"

#include "tonvale/platform/kernel.h"
#include "tonvale/platform/thread.h"

namespace tonvale::test {

// Done() is tested before any waiting, so a condition that already holds succeeds even with a zero
// timeout.
bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    // Asks once more, since the condition may have come true after the loop's test.
    if (std::chrono::steady_clock::now() >= deadline) return Done();
    CheckSynchronize(5);
  }
  return true;
}

bool WaitOnEventUntil(intptr_t Event, const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= deadline) return Done();
    // The wait's result is ignored: Done() decides, and the 5 ms slice bounds the delay if no
    // signal comes.
    WaitForSingleObject(Event, 5);
  }
  return true;
}

void PumpFor(std::chrono::milliseconds Duration) {
  const auto deadline = std::chrono::steady_clock::now() + Duration;
  while (std::chrono::steady_clock::now() < deadline) CheckSynchronize(5);
}

}  // namespace tonvale::test
