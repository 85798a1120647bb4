// SPDX-License-Identifier: MIT
#pragma once
// The device-change events a test receives: the handler is set for the life of the log, and the
// test serves the main thread while it waits for them.
#include <chrono>
#include <cstdint>
#include <vector>

namespace tonvale::test {

class TChangeLog {
 public:
  TChangeLog();   // sets the handler
  ~TChangeLog();  // removes it
  TChangeLog(const TChangeLog&) = delete;
  TChangeLog& operator=(const TChangeLog&) = delete;

  // Serves the main thread until an event since the last Clear holds every bit of Changes, at
  // most Timeout; whether one did.
  bool WaitFor(uint32_t Changes, std::chrono::milliseconds Timeout = std::chrono::seconds(1));
  // Serves the main thread for Duration (to see that nothing more comes).
  void Settle(std::chrono::milliseconds Duration = std::chrono::milliseconds(200));
  // The events since the last Clear, each its change bits.
  const std::vector<uint32_t>& Events() const { return FEvents; }
  void Clear() { FEvents.clear(); }

 private:
  std::vector<uint32_t> FEvents;
};

}  // namespace tonvale::test
