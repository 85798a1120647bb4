// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "tonvale/platform/kernel.h"

namespace tonvale {
namespace {

// Exercises the event handles, the last-error value and the system error texts that the platform
// layer offers under Win32 names. The event tests create an auto-reset event, signal it from the
// same or another thread, and judge by the wait's result whether a signal was there. A wait with a
// zero timeout serves as a probe, but it also takes the signal it finds, so the order of the
// probes matters. Threads that use a handle are joined before it is closed.
TEST(KernelEvent, AutoResetReleasesOneWaitPerSignal) {
  HANDLE e = CreateEventW(nullptr, false, false, nullptr);
  ASSERT_NE(e, 0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(SetEvent(e));  // signals before a wait coalesce
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(KernelEvent, InitialStateAndWakeFromAnotherThread) {
  HANDLE e = CreateEventW(nullptr, false, true, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  std::thread t([e] { SetEvent(e); });
  // The initial signal is already used up, so only the thread's SetEvent can end this wait,
  // whether it comes before or after the wait begins.
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

TEST(KernelEvent, TimedWaitEndsAtItsTimeOrAtTheSignal) {
  HANDLE e = CreateEventW(nullptr, false, false, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 5), WAIT_TIMEOUT);
  std::thread t([e] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetEvent(e);
  });
  // A minute is far above the 5 ms delay, so a slow machine does not time out, while a lost signal
  // still fails the test instead of hanging it.
  EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_OBJECT_0);
  t.join();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // the wait took the signal
  CloseHandle(e);
}

// Signals racing with threads that go to sleep: none is lost (a lost one would leave a waiter
// asleep on an event that stays signalled), and each releases one wait.
TEST(KernelEvent, EverySignalReachesAWaiterWhileOthersGoToSleep) {
  HANDLE e = CreateEventW(nullptr, false, false, nullptr);
  // Gives 4 * 2000 = 8000 waits, the total on which the signalling loop ends.
  constexpr int Waiters = 4, Rounds = 2000;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < Waiters; ++w)
    waiters.emplace_back([&] {
      for (int r = 0; r < Rounds; ++r) {
        EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
        ++released;
      }
    });
  // Signals coalesce while the event is set: signal again until every wait has returned.
  for (int spins = 0; released < Waiters * Rounds && spins < 100000000; ++spins) {
    SetEvent(e);
    std::this_thread::yield();
  }
  for (int w = 0; w < Waiters; ++w) SetEvent(e);  // nobody is left waiting; harmless
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, Waiters * Rounds);
  CloseHandle(e);
}

TEST(KernelEvent, ClosedOrUnknownHandlesFailCleanlyWithLastError) {
  HANDLE e = CreateEventW(nullptr, false, false, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  // Covers a handle that was valid once, zero, a negative value and a large number. The INFINITE
  // wait below has to return at once for each of them.
  for (HANDLE h : {e, HANDLE{0}, HANDLE{-1}, HANDLE{0x7FFFFFFF}}) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), uint32_t(EBADF));
    // Cleared again so that the EBADF checked next comes from the wait and not from SetEvent.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), uint32_t(EBADF));
    EXPECT_FALSE(CloseHandle(h));
  }
  // A new event never takes a closed one's handle.
  HANDLE f = CreateEventW(nullptr, false, false, nullptr);
  EXPECT_NE(f, e);
  CloseHandle(f);
}

TEST(KernelEvent, OnlyUnnamedAutoResetEventsExist) {
  const char16_t name[] = u"x";
  SetLastError(0);
  // The second argument asks for manual reset, the fourth for a name; either one alone is enough
  // to get a zero handle.
  EXPECT_EQ(CreateEventW(nullptr, true, false, nullptr), 0);
  EXPECT_EQ(GetLastError(), uint32_t(EINVAL));
  EXPECT_EQ(CreateEventW(nullptr, false, false, name), 0);
}

TEST(KernelEvent, InjectedCreationFailure) {
  const size_t before = testing::OpenHandleCount();
  // Arms a single failure: the first creation gets ENOMEM, the second succeeds.
  testing::FailCreateEvent(ENOMEM, 1);
  EXPECT_EQ(CreateEventW(nullptr, false, false, nullptr), 0);
  EXPECT_EQ(GetLastError(), uint32_t(ENOMEM));
  HANDLE e = CreateEventW(nullptr, false, false, nullptr);
  EXPECT_NE(e, 0);
  CloseHandle(e);
  EXPECT_EQ(testing::OpenHandleCount(), before);
}

TEST(KernelLastError, BelongsToTheCallingThread) {
  SetLastError(42);
  // Starts at 1 so that the 0 expected below can only come from the new thread's read.
  uint32_t other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 42u);
  SetLastError(0);
}

TEST(KernelMessageText, SystemTextTrimmedOrEmpty) {
  struct Case {
    uint32_t Code;
    const char* Text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {ENOMEM, "Cannot allocate memory"},
      {EBADF, "Bad file descriptor"},
      {0, ""},
      {99999, ""},
      {0xFFFFFFFFu, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SysErrorMessage(c.Code), c.Text) << c.Code;
  for (uint32_t code = 1; code < 140; ++code) {
    const std::string text = SysErrorMessage(code);
    if (text.empty()) continue;
    // The cast keeps bytes above 127 from comparing as negative where char is signed.
    EXPECT_GT(static_cast<unsigned char>(text.back()), 32) << code;
    EXPECT_NE(text.back(), '.') << code;
  }
}

}  // namespace
}  // namespace tonvale
