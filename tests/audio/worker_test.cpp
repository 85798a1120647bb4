// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "probe_audio.h"
#include "pump.h"

namespace tonvale {
namespace {

using namespace std::chrono_literals;
using test::PumpFor;
using test::PumpUntil;
using test::TProbeAudio;

// Counts the passes queued for the main thread (the wake hook runs once per call queued while
// no wake-up is pending).
class QueuedCalls {
 public:
  QueuedCalls() {
    SetWakeMainThread([this] { ++Count; });
  }
  ~QueuedCalls() { SetWakeMainThread(nullptr); }
  bool WaitFor(int N) const {
    for (int i = 0; i < 10000 && Count < N; ++i) std::this_thread::sleep_for(1ms);
    return Count >= N;
  }
  std::atomic<int> Count{0};
};

bool AllWorkersReclaimed() {
  return PumpUntil([] { return testing::PendingReleasedThreads() == 0; });
}

TEST(Worker, OneSignalRunsExactlyOnePassOnTheMainThread) {
  TProbeAudio a;
  a.Open();
  a.Signal();
  EXPECT_TRUE(PumpUntil([&] { return a.Passes == 1; }));
  PumpFor(50ms);
  EXPECT_EQ(a.Passes, 1);
  EXPECT_TRUE(a.PassOnMainThread);
  a.Close();
  EXPECT_TRUE(AllWorkersReclaimed());
}

TEST(Worker, SignalsBeforeItWaitsAgainGiveOnePass) {
  QueuedCalls queued;
  TProbeAudio a;
  a.Open();
  a.Signal();
  ASSERT_TRUE(queued.WaitFor(1));  // the worker now waits for the main thread
  a.Signal();
  a.Signal();
  a.Signal();
  EXPECT_TRUE(PumpUntil([&] { return a.Passes == 2; }));
  PumpFor(50ms);
  EXPECT_EQ(a.Passes, 2);  // the first signal's pass, then one for the three
  a.Close();
}

TEST(Worker, TerminatedWorkerRequestsNothingAndClosesItsEvent) {
  TProbeAudio a;
  a.Open();
  const HANDLE event = a.Thread()->Event();
  ASSERT_NE(event, 0);
  a.StopThread();  // terminated, then signalled
  EXPECT_EQ(a.Thread(), nullptr);
  EXPECT_TRUE(AllWorkersReclaimed());
  EXPECT_FALSE(SetEvent(event));  // closed when its loop ended
  PumpFor(20ms);
  EXPECT_EQ(a.Passes, 0);
}

TEST(Worker, StartThreadCreatesOneWorkerAndStopThreadWithoutOneDoesNothing) {
  TProbeAudio a;
  a.StopThread();
  a.StartThread();
  TAudioThread* first = a.Thread();
  a.StartThread();
  EXPECT_EQ(a.Thread(), first);
  EXPECT_EQ(first->Priority(), TThreadPriority::tpHighest);
  a.StopThread();
}

TEST(Worker, FailedPassEndsTheWorkerSilentlyAndTheComponentStillCloses) {
  TProbeAudio a;
  a.Open();
  a.FailNextPass = true;
  a.Signal();
  EXPECT_TRUE(PumpUntil([&] { return a.Thread()->Finished(); }));
  EXPECT_EQ(a.Passes, 1);
  EXPECT_TRUE(a.Thread()->FatalException());
  a.Signal();  // no longer served: the event is gone
  PumpFor(20ms);
  EXPECT_EQ(a.Passes, 1);
  EXPECT_NE(a.Thread(), nullptr);  // still refers to the ended worker
  EXPECT_NO_THROW(a.Close());
  EXPECT_EQ(a.Thread(), nullptr);
  EXPECT_TRUE(AllWorkersReclaimed());
}

TEST(Worker, StopThreadDoesNotWaitForAWorkerThatWaitsForTheMainThread) {
  QueuedCalls queued;
  TProbeAudio a;
  a.Open();
  a.Signal();
  ASSERT_TRUE(queued.WaitFor(1));
  a.StopThread();  // would deadlock if it waited: nobody serves the queued pass yet
  EXPECT_TRUE(PumpUntil([&] { return testing::PendingReleasedThreads() == 0; }));
  EXPECT_LE(a.Passes, 1);  // a pass requested before the stop may still run
}

TEST(Worker, DestroyedComponentNeverRunsItsQueuedPass) {
  QueuedCalls queued;
  std::atomic<int> passes{0};
  auto* a = new TProbeAudio(nullptr, &passes);
  a->Open();
  a->Signal();
  ASSERT_TRUE(queued.WaitFor(1));
  delete a;  // a pass is queued for it
  PumpFor(50ms);
  EXPECT_EQ(passes, 0);
  EXPECT_TRUE(AllWorkersReclaimed());
}

TEST(Worker, DestroyStopsAWorkerLeftWithoutAnOpenDevice) {
  std::atomic<int> passes{0};
  auto* a = new TProbeAudio(nullptr, &passes);
  a->StartThread();  // as an open whose device open failed leaves it
  delete a;
  EXPECT_TRUE(AllWorkersReclaimed());
}

TEST(Worker, EventCreationFailureRaisesTheSystemError) {
  TProbeAudio a;
  testing::FailCreateEvent(ENOMEM, 1);
  try {
    a.Open();
    FAIL() << "Open succeeded";
  } catch (const EAudioError& e) {
    EXPECT_EQ(e.ErrorCode, ENOMEM);
    EXPECT_STREQ(e.what(), "Cannot allocate memory");
  }
  EXPECT_EQ(a.Thread(), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(Worker, NoThreadMeansCantCreateThreadAndNoLeakedEvent) {
  ASSERT_TRUE(AllWorkersReclaimed());
  TProbeAudio a;
  const size_t handles = testing::OpenHandleCount();
  testing::FailThreadStart(1);
  try {
    a.Open();
    FAIL() << "Open succeeded";
  } catch (const EAudioError& e) {
    EXPECT_EQ(e.ErrorCode, 0);
    EXPECT_STREQ(e.what(), "Can't create thread");
  }
  EXPECT_EQ(a.Thread(), nullptr);
  EXPECT_EQ(testing::OpenHandleCount(), handles);
  a.Open();  // the next open works
  EXPECT_NE(a.Thread(), nullptr);
}

TEST(Worker, ManyOpenCloseCyclesReclaimEveryWorker) {
  ASSERT_TRUE(AllWorkersReclaimed());
  TProbeAudio a;
  const size_t handles = testing::OpenHandleCount();
  for (int i = 0; i < 50; ++i) {
    a.Open();
    a.Signal();
    if (i % 2 == 0) PumpUntil([&] { return a.Passes > 0; });
    a.Close();
  }
  EXPECT_TRUE(AllWorkersReclaimed());
  EXPECT_EQ(testing::OpenHandleCount(), handles);
}

}  // namespace
}  // namespace tonvale
