// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <stdexcept>

#include "pump.h"
#include "tonvale/platform/thread.h"

namespace tonvale {
namespace {

using namespace std::chrono_literals;

class TLambdaThread : public TThread {
 public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> Body, TThreadPriority Priority = TThreadPriority::tpNormal)
      : FBody(std::move(Body)) {
    SetPriority(Priority);
    Start();
  }
  ~TLambdaThread() override {
    Terminate();
    WaitFor();
  }
  using TThread::SynchronizeThenWait;
  using TThread::SynchronizeUnlessTerminated;
  using TThread::SynchronizeWhileSignalled;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TLambdaThread&)> FBody;
};

// Counts the calls queued for the main thread through the wake hook.
class WakeCounter {
 public:
  WakeCounter() {
    SetWakeMainThread([this] { ++Count; });
  }
  ~WakeCounter() { SetWakeMainThread(nullptr); }
  std::atomic<int> Count{0};
};

TEST(Synchronize, RunsOnTheMainThreadAndBlocksTheCaller) {
  WakeCounter wakes;
  std::atomic<bool> ranOnMain{false}, callerResumed{false};
  TLambdaThread t([&](TLambdaThread& self) {
    TThread::Synchronize(&self, [&] { ranOnMain = IsMainThread(); });
    callerResumed = true;
  });
  while (wakes.Count == 0) std::this_thread::sleep_for(1ms);  // queued, not served
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(callerResumed);  // still waiting for the main thread
  EXPECT_TRUE(test::PumpUntil([&] { return callerResumed.load(); }));
  EXPECT_TRUE(ranOnMain);
}

TEST(Synchronize, CallsQueuedBeforeTheMainThreadServesShareOneWakeUp) {
  WakeCounter wakes;
  std::atomic<int> ran{0};
  auto queueOne = [&](TLambdaThread& self) { TThread::Synchronize(&self, [&] { ++ran; }); };
  TLambdaThread first(queueOne);
  while (wakes.Count == 0) std::this_thread::sleep_for(1ms);
  TLambdaThread second(queueOne);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(wakes.Count, 1) << "the main thread was woken already";
  EXPECT_TRUE(test::PumpUntil([&] { return ran == 2; }));
  TLambdaThread third(queueOne);  // queued after the main thread served: wakes it again
  for (int i = 0; i < 10000 && wakes.Count < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(wakes.Count, 2);
  EXPECT_TRUE(test::PumpUntil([&] { return ran == 3; }));
}

TEST(Synchronize, OnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CheckSynchronize(0));  // nothing was queued
}

TEST(Synchronize, ExceptionIsRaisedAgainInTheWaitingThread) {
  std::string caught;
  std::atomic<bool> done{false};
  TLambdaThread t([&](TLambdaThread& self) {
    try {
      TThread::Synchronize(&self, [] { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  EXPECT_TRUE(test::PumpUntil([&] { return done.load(); }));
  EXPECT_EQ(caught, "from the main thread");
}

TEST(Synchronize, RemovedCallsNeverRunAndReleaseTheirWaiter) {
  WakeCounter wakes;
  int target = 0, other = 0;
  std::atomic<int> ran{0};
  std::atomic<bool> released{false};
  TLambdaThread t([&](TLambdaThread& self) {
    TThread::Synchronize(&self, [&] { ++ran; }, &target);
    released = true;
  });
  // Wait for the call to be queued without serving it.
  while (wakes.Count == 0) std::this_thread::sleep_for(1ms);
  TThread::RemoveQueuedEvents(&other);  // another target: untouched
  EXPECT_FALSE(released);
  TThread::RemoveQueuedEvents(&target);
  t.WaitFor();
  EXPECT_TRUE(released);
  test::PumpFor(20ms);
  EXPECT_EQ(ran, 0);
}

TEST(Synchronize, CheckSynchronizeWaitsUpToTheTimeoutForACall) {
  std::atomic<bool> ran{false};
  TLambdaThread t([&](TLambdaThread& self) {
    std::this_thread::sleep_for(30ms);
    TThread::Synchronize(&self, [&] { ran = true; });
  });
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) served = CheckSynchronize(100);
  EXPECT_TRUE(served);
  EXPECT_TRUE(ran);
}

TEST(Synchronize, RefusedOnceTerminatedAtomically) {
  std::atomic<bool> go{false};
  std::atomic<int> result{-1};
  std::atomic<int> ran{0};
  TLambdaThread t([&](TLambdaThread& self) {
    while (!go) std::this_thread::sleep_for(1ms);
    result = self.SynchronizeUnlessTerminated([&] { ++ran; }, nullptr) ? 1 : 0;
  });
  t.Terminate();
  go = true;
  t.WaitFor();
  test::PumpFor(10ms);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ran, 0);
}

// A thread that runs one call through SynchronizeThenWait on its own event and keeps the result.
struct TCallThenWait {
  HANDLE Event = CreateEventW(nullptr, false, false, nullptr);
  int Target = 0;
  std::atomic<int> Ran{0};
  std::atomic<uint32_t> Result{1234};
  std::string Raised;
  std::atomic<bool> Returned{false}, Go{false};
  std::unique_ptr<TLambdaThread> Thread;
  explicit TCallThenWait(bool Raise = false, bool Terminated = false) {
    Thread = std::make_unique<TLambdaThread>([this, Raise](TLambdaThread& self) {
      while (!Go) std::this_thread::sleep_for(1ms);
      try {
        Result = self.SynchronizeThenWait([&] {
          ++Ran;
          if (Raise) throw std::runtime_error("raised");
        }, &Target, Event);
      } catch (const std::runtime_error& e) {
        Raised = e.what();
      }
      Returned = true;
    });
    if (Terminated) Thread->Terminate();
    Go = true;
    if (Terminated) Thread->WaitFor();
  }
  ~TCallThenWait() {
    SetEvent(Event);
    Thread.reset();
    CloseHandle(Event);
  }
};

TEST(Synchronize, ThenWaitTakesTheSignalThatCameDuringTheCallOrWaitsForTheNext) {
  {  // signalled while queued: taken by the wait once the call ran
    WakeCounter wakes;
    TCallThenWait c;
    while (wakes.Count == 0) std::this_thread::sleep_for(1ms);
    SetEvent(c.Event);
    EXPECT_TRUE(test::PumpUntil([&] { return c.Returned.load(); }));
    EXPECT_EQ(c.Ran, 1);
    EXPECT_EQ(c.Result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c.Event, 0), WAIT_TIMEOUT);  // the signal was taken
  }
  {  // no signal yet: the call runs and the thread goes on waiting for one
    TCallThenWait c;
    EXPECT_TRUE(test::PumpUntil([&] { return c.Ran == 1; }));
    test::PumpFor(20ms);
    EXPECT_FALSE(c.Returned);
    SetEvent(c.Event);
    c.Thread->WaitFor();
    EXPECT_EQ(c.Result, WAIT_OBJECT_0);
  }
  {  // dropped before it ran: back at once, nothing waited for
    WakeCounter wakes;
    TCallThenWait c;
    while (wakes.Count == 0) std::this_thread::sleep_for(1ms);
    TThread::RemoveQueuedEvents(&c.Target);
    c.Thread->WaitFor();
    EXPECT_EQ(c.Ran, 0);
    EXPECT_EQ(c.Result, WAIT_TIMEOUT);
  }
  {  // raised: raised again at once, nothing waited for
    TCallThenWait c(true);
    EXPECT_TRUE(test::PumpUntil([&] { return c.Returned.load(); }));
    EXPECT_EQ(c.Raised, "raised");
    EXPECT_EQ(c.Result, 1234u);
  }
  {  // refused once terminated
    TCallThenWait c(false, true);
    test::PumpFor(10ms);
    EXPECT_EQ(c.Ran, 0);
    EXPECT_EQ(c.Result, WAIT_TIMEOUT);
  }
}

// A thread that runs one call through SynchronizeWhileSignalled on its own event; the call runs
// During with the number of its run (from 1) and the thread.
struct TCallWhileSignalled {
  HANDLE Event = CreateEventW(nullptr, false, false, nullptr);
  int Target = 0;
  std::atomic<int> Ran{0};
  std::atomic<uint32_t> Result{1234};
  std::string Raised;
  std::atomic<bool> Returned{false};
  std::unique_ptr<TLambdaThread> Thread;
  explicit TCallWhileSignalled(std::function<void(int Run, TLambdaThread& Self)> During) {
    Thread = std::make_unique<TLambdaThread>([this, During](TLambdaThread& self) {
      try {
        Result = self.SynchronizeWhileSignalled([&] { During(++Ran, self); }, &Target, Event);
      } catch (const std::runtime_error& e) {
        Raised = e.what();
      }
      Returned = true;
    });
  }
  ~TCallWhileSignalled() {
    SetEvent(Event);
    Thread.reset();
    CloseHandle(Event);
  }
};

TEST(Synchronize, WhileSignalledRunsTheCallAgainOnTheMainThreadForASignalThatCameMeanwhile) {
  {  // signalled during its first three runs: run four times, then the next signal is waited for
    TCallWhileSignalled c([&](int Run, TLambdaThread&) {
      if (Run <= 3) SetEvent(c.Event);
    });
    EXPECT_TRUE(test::PumpUntil([&] { return c.Ran == 4; }));
    test::PumpFor(20ms);
    EXPECT_EQ(c.Ran, 4);
    EXPECT_FALSE(c.Returned);
    SetEvent(c.Event);
    c.Thread->WaitFor();
    EXPECT_EQ(c.Result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c.Event, 0), WAIT_TIMEOUT);  // every signal was taken
  }
  {  // terminated during the call: not run again, the signal is the wait's
    TCallWhileSignalled c([&](int, TLambdaThread& Self) {
      Self.Terminate();
      SetEvent(c.Event);
    });
    EXPECT_TRUE(test::PumpUntil([&] { return c.Returned.load(); }));
    test::PumpFor(10ms);
    EXPECT_EQ(c.Ran, 1);
    EXPECT_EQ(c.Result, WAIT_OBJECT_0);
  }
  {  // raised: raised again at once, not run again
    TCallWhileSignalled c([&](int, TLambdaThread&) {
      SetEvent(c.Event);
      throw std::runtime_error("raised");
    });
    EXPECT_TRUE(test::PumpUntil([&] { return c.Returned.load(); }));
    test::PumpFor(10ms);
    EXPECT_EQ(c.Ran, 1);
    EXPECT_EQ(c.Raised, "raised");
  }
  {  // queued again and removed before it ran again: the thread is back at once
    WakeCounter wakes;
    TCallWhileSignalled c([&](int, TLambdaThread&) { SetEvent(c.Event); });
    while (wakes.Count == 0) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(CheckSynchronize(0));  // one round: the call queued again is the next round's
    EXPECT_EQ(c.Ran, 1);
    EXPECT_FALSE(c.Returned);
    TThread::RemoveQueuedEvents(&c.Target);
    c.Thread->WaitFor();
    test::PumpFor(10ms);
    EXPECT_EQ(c.Ran, 1);
    EXPECT_EQ(c.Result, WAIT_TIMEOUT);
  }
}

// A device thread signalling a worker that passes its call on as the components' worker does,
// while the main thread serves: every signal is followed by a call that begins after it, whether
// it came while the worker slept, while its call was queued or while it ran.
TEST(Synchronize, WhileSignalledLosesNoSignalRacingWithTheCalls) {
  constexpr int Rounds = 2000;
  HANDLE event = CreateEventW(nullptr, false, false, nullptr);
  std::atomic<int> sent{0}, seen{0};
  const std::function<void()> call = [&] { seen = sent.load(); };
  TLambdaThread worker([&](TLambdaThread& self) {
    uint32_t wait = WAIT_TIMEOUT;
    while (!self.Terminated() && wait != WAIT_FAILED)
      wait = wait == WAIT_OBJECT_0 ? self.SynchronizeWhileSignalled(call, &sent, event)
                                   : WaitForSingleObject(event, INFINITE);
  });
  std::atomic<bool> stuck{false};
  std::thread device([&] {
    for (int r = 1; r <= Rounds && !stuck; ++r) {
      sent = r;
      SetEvent(event);
      // Now and then the next signal comes before the call could have begun.
      if (r % 3 != 0)
        for (int spins = 0; seen < r && !stuck; ++spins) std::this_thread::yield();
    }
  });
  EXPECT_TRUE(test::PumpUntil([&] { return seen == Rounds; }, 60s));
  stuck = seen != Rounds;
  device.join();
  worker.Terminate();
  SetEvent(event);
  EXPECT_TRUE(test::PumpUntil([&] { return worker.Finished(); }));
  CloseHandle(event);
}

TEST(ThreadObject, TerminateSetsTheFlagAndPriorityIsBestEffort) {
  for (auto p : {TThreadPriority::tpIdle, TThreadPriority::tpNormal, TThreadPriority::tpHighest,
                 TThreadPriority::tpTimeCritical}) {
    std::atomic<bool> sawTerminated{false};
    TLambdaThread t(
        [&](TLambdaThread& self) {
          while (!self.Terminated()) std::this_thread::sleep_for(1ms);
          sawTerminated = true;
        },
        p);
    EXPECT_EQ(t.Priority(), p);
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(sawTerminated);
    EXPECT_TRUE(t.Finished());
  }
}

TEST(ThreadObject, ExceptionEndingExecuteIsKept) {
  TLambdaThread t([](TLambdaThread&) { throw std::logic_error("worker failed"); });
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::logic_error);
}

}  // namespace
}  // namespace tonvale
