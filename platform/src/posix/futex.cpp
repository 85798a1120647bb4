// SPDX-License-Identifier: MIT
#include "tonvale/platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tonvale::futex {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

uint32_t* Address(std::atomic<uint32_t>& Word) { return reinterpret_cast<uint32_t*>(&Word); }

// TClock is CLOCK_MONOTONIC, which the bitset wait takes absolute times on.
timespec AbsoluteTime(TDeadline Deadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Deadline.time_since_epoch()).count();
  if (ns <= 0) return {};
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

bool Wait(std::atomic<uint32_t>& Word, uint32_t Expected, const TDeadline* Deadline) {
  const timespec until = Deadline != nullptr ? AbsoluteTime(*Deadline) : timespec{};
  return syscall(SYS_futex, Address(Word), FUTEX_WAIT_BITSET_PRIVATE, Expected, Deadline != nullptr ? &until : nullptr,
                 nullptr, FUTEX_BITSET_MATCH_ANY) == 0 ||
         errno != ETIMEDOUT;
}

void Wake(std::atomic<uint32_t>& Word, bool All) {
  syscall(SYS_futex, Address(Word), FUTEX_WAKE_PRIVATE, All ? INT_MAX : 1, nullptr, nullptr, 0);
}

}  // namespace tonvale::futex
