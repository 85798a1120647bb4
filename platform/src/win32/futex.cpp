// SPDX-License-Identifier: MIT
#include "tonvale/platform/futex.h"

#include <windows.h>

namespace tonvale::futex {
namespace {

// The milliseconds left until Deadline, rounded up so that a wait never ends before it.
DWORD MillisecondsLeft(const TDeadline* Deadline) {
  if (Deadline == nullptr) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*Deadline - TClock::now()).count();
  if (left <= 0) return 0;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

}  // namespace

bool Wait(std::atomic<uint32_t>& Word, uint32_t Expected, const TDeadline* Deadline) {
  const DWORD left = MillisecondsLeft(Deadline);
  if (left == 0) return false;
  return WaitOnAddress(&Word, &Expected, sizeof Expected, left) || ::GetLastError() != ERROR_TIMEOUT;
}

void Wake(std::atomic<uint32_t>& Word, bool All) {
  if (All) WakeByAddressAll(&Word);
  else WakeByAddressSingle(&Word);
}

}  // namespace tonvale::futex
