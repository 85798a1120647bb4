// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tonvale/platform/futex.h"

namespace tonvale {
namespace {

using namespace std::chrono_literals;

TEST(Futex, WaitEndsAtItsDeadlineSayingSo) {
  std::atomic<uint32_t> word{0};
  const futex::TDeadline deadline = futex::DeadlineIn(30);
  while (futex::Wait(word, 0, &deadline)) ASSERT_LT(futex::TClock::now(), deadline + 5s) << "the wait never timed out";
  EXPECT_GE(futex::TClock::now(), deadline);
}

TEST(Futex, WordAlreadyChangedReturnsAtOnce) {
  std::atomic<uint32_t> word{1};
  const futex::TDeadline deadline = futex::DeadlineIn(5000);
  EXPECT_TRUE(futex::Wait(word, 0, &deadline));
  EXPECT_LT(futex::TClock::now(), deadline);
}

TEST(Futex, WakeEndsTheWaitOfEveryThreadBeforeItsDeadline) {
  std::atomic<uint32_t> word{0};
  std::atomic<int> done{0};
  const futex::TDeadline deadline = futex::DeadlineIn(5000);
  auto sleeper = [&] {
    while (word.load() == 0 && futex::Wait(word, 0, &deadline)) {
    }
    done.fetch_add(word.load() == 1 ? 1 : 0);
  };
  std::thread a(sleeper), b(sleeper);
  std::this_thread::sleep_for(20ms);
  word.store(1);
  futex::Wake(word, true);
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 2) << "a sleeper saw its deadline before the wake-up";
  EXPECT_LT(futex::TClock::now(), deadline);
}

TEST(Futex, PastDeadlineFailsWithoutSleeping) {
  std::atomic<uint32_t> word{0};
  const futex::TDeadline past = futex::TClock::now() - 1s;
  EXPECT_FALSE(futex::Wait(word, 0, &past));
}

}  // namespace
}  // namespace tonvale
