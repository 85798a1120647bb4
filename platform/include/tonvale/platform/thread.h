// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// TThread: a thread object with a terminated flag, seven priorities and a synchronous hand-off of
/// calls to the main thread (the process's initial thread).
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "tonvale/platform/classes.h"
#include "tonvale/platform/export.h"
#include "tonvale/platform/kernel.h"

namespace tonvale {

/// The seven priorities of a TThread, lowest first.
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

/// True on the process's initial thread.
TONVALE_API bool IsMainThread();

/// Runs the calls queued by Synchronize, on the main thread. When none is queued, waits up to
/// Timeout ms for one. Returns true when at least one call ran.
TONVALE_API bool CheckSynchronize(uint32_t Timeout = 0);
/// Wake is called, from the queuing thread, when a call is queued and no wake-up is pending: once
/// it was called, calls queued before the main thread next begins CheckSynchronize are served by
/// that round and call it no more (a toolkit posts an event that calls CheckSynchronize). An empty
/// function removes the hook.
TONVALE_API void SetWakeMainThread(std::function<void()> Wake);

/// A thread object: Execute runs on a thread of its own, with a terminated flag, a priority and a
/// synchronous hand-off of calls to the main thread.
class TONVALE_API TThread : public TObject {
 public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  /// Waits for the thread to end (it must have been told to end; see Terminate).
  ~TThread() override;

  /// Sets the terminated flag, which Execute checks to end, then calls TerminatedSet.
  void Terminate();
  /// True once Terminate was called.
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  /// True once Execute has returned.
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  /// The thread's priority (see SetPriority).
  TThreadPriority Priority() const { return FPriority.load(); }
  /// Takes effect when the thread starts, or at once on a running thread; best effort (an
  /// unprivileged process that may not raise a priority keeps running at the one it has).
  void SetPriority(TThreadPriority Value);
  /// Blocks until the thread has ended. Never call it from a call the thread is synchronising.
  void WaitFor();
  /// The exception that ended Execute, if one did.
  std::exception_ptr FatalException() const;

  /// Runs Method on the main thread and blocks until it returned; an exception it raised is raised
  /// again here. On the main thread Method runs at once. Target tags the call for
  /// RemoveQueuedEvents. A call removed before it ran returns without running it.
  static void Synchronize(TThread* Thread, const std::function<void()>& Method, const void* Target = nullptr);
  /// Removes every queued call tagged with Target; the threads waiting on them return at once.
  static void RemoveQueuedEvents(const void* Target);
  /// Hands an object whose thread was told to end to the reaper, which destroys it once the
  /// thread has ended, without blocking the caller. Every such thread is joined at process exit.
  static void Release(TThread* Thread);

 protected:
  /// The thread is created suspended; the most derived constructor calls Start as its last step.
  TThread();
  /// Starts the thread, which runs Execute.
  void Start();
  /// The thread's work; an exception that leaves it is kept as FatalException.
  virtual void Execute() = 0;
  /// Called by Terminate after the flag is set (a waiting thread may be woken here).
  virtual void TerminatedSet() {}
  /// Synchronize for this thread, refused (returns false, nothing queued) once Terminate has been
  /// called: the check and the queuing are atomic with respect to Terminate.
  bool SynchronizeUnlessTerminated(const std::function<void()>& Method, const void* Target);
  /// SynchronizeUnlessTerminated, then WaitForSingleObject(Event, INFINITE) unless the call was
  /// refused, dropped or raised (raised again here), in one sleep where it can: a signal that
  /// comes while the call is queued or running wakes nobody, and the thread is woken once, by the
  /// end of the call or by the signal, whichever is later. Returns the wait's result, or
  /// WAIT_TIMEOUT when nothing was waited for.
  uint32_t SynchronizeThenWait(const std::function<void()>& Method, const void* Target, HANDLE Event);
  /// SynchronizeThenWait for a thread that would queue Method again at once for each signal it
  /// takes: a signal that came while the call was queued or running is taken on the main thread,
  /// which queues the call again behind the calls queued meanwhile, and this thread sleeps on
  /// (a signal during the call wakes no thread at all). Once Terminate was called, or when the
  /// call raised, it behaves as SynchronizeThenWait. A call removed before it ran returns at once
  /// with WAIT_TIMEOUT, its signal taken.
  uint32_t SynchronizeWhileSignalled(const std::function<void()>& Method, const void* Target, HANDLE Event);

 private:
  uint32_t SynchronizeAndWait(const std::function<void()>& Method, const void* Target, HANDLE Event, bool Repeat);
  void Run();
  void ApplyPriority();
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<int> FNativeId{0};
  std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
  std::exception_ptr FFatalException;
};

namespace testing {
/// Makes the next Count thread starts fail as if the system had no thread to give.
void FailThreadStart(int Count = 1);
/// Objects handed to TThread::Release whose threads have not been reclaimed yet.
size_t PendingReleasedThreads();
}  // namespace testing

}  // namespace tonvale
