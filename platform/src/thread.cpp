// SPDX-License-Identifier: MIT
#include "tonvale/platform/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "event_object.h"
#include "system.h"
#include "tonvale/platform/futex.h"

namespace tonvale {
namespace {

struct TSyncEntry {
  const std::function<void()>* Method = nullptr;
  const void* Target = nullptr;
  // Its queuing thread alone waits on this word: Queued, Sleeping (waiting, asleep or about to
  // be) or Done.
  std::atomic<uint32_t> State{Queued};
  static constexpr uint32_t Queued = 0, Sleeping = 1, Done = 2;
  std::exception_ptr Error;
  bool Ran = false;  // the call ran (it was not dropped)
  // The event its thread waits on next (SynchronizeThenWait), held while the call is queued.
  std::shared_ptr<TEventObject> Next;
  // Set by SynchronizeWhileSignalled: the queuing thread, whose call is queued again for each
  // signal of Next that came while it was queued or running, until the thread is terminated.
  TThread* Repeating = nullptr;
};

// The main-thread hand-off and the reaper of released threads. Deliberately never destroyed as a
// whole: its destructor-time work is done by the TShutdown object below.
struct TSyncState {
  std::mutex Mutex;
  std::condition_variable Queued;  // the main thread waits here in CheckSynchronize
  std::deque<TSyncEntry*> Queue;
  bool ShuttingDown = false;
  // The wake hook was called and the main thread has not begun serving since: a call queued
  // meanwhile is served by that round and needs no wake-up of its own.
  bool WakePending = false;

  std::mutex WakeMutex;
  std::shared_ptr<const std::function<void()>> Wake;

  std::mutex ThreadsMutex;
  std::vector<TThread*> Released;  // told to end; destroyed once ended
  std::vector<TThread*> Running;   // every thread started and not yet destroyed

  int FailStarts = 0;
};

TSyncState& State() {
  static TSyncState* state = new TSyncState;
  return *state;
}

void CallWake() {
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(State().WakeMutex);
    wake = State().Wake;
  }
  if (wake) (*wake)();
}

// Marks Entry done and wakes its thread if it sleeps. That thread may have seen the mark and gone
// with its entry already: the wake then reaches nobody, or a later wait on the same word that
// looks again.
void Finish(TSyncEntry& Entry) {
  if (Entry.Next) {
    // The thread sleeps on its event: woken for a signal that came meanwhile, or to see that its
    // call raised or was dropped; otherwise the next signal wakes it. The copy keeps the event
    // for the wake-up, since the entry may be gone as soon as it is marked.
    const std::shared_ptr<TEventObject> next = Entry.Next;
    const bool wake = !Entry.Ran || Entry.Error;
    Entry.State.store(TSyncEntry::Done, std::memory_order_release);
    next->Unhold(wake);
    return;
  }
  if (Entry.State.exchange(TSyncEntry::Done, std::memory_order_acq_rel) == TSyncEntry::Sleeping)
    futex::Wake(Entry.State);
}

// Waits until Entry is done.
void AwaitFinish(TSyncEntry& Entry) {
  uint32_t state = TSyncEntry::Queued;
  if (!Entry.State.compare_exchange_strong(state, TSyncEntry::Sleeping, std::memory_order_acquire)) return;
  while (Entry.State.load(std::memory_order_acquire) != TSyncEntry::Done) futex::Wait(Entry.State, TSyncEntry::Sleeping);
}

// Destroys the released threads that have ended; never waits for one that has not.
void ReapEnded() {
  std::vector<TThread*> ended;
  {
    std::lock_guard lock(State().ThreadsMutex);
    auto& released = State().Released;
    auto it = std::stable_partition(released.begin(), released.end(), [](TThread* t) { return !t->Finished(); });
    ended.assign(it, released.end());
    released.erase(it, released.end());
  }
  for (TThread* t : ended) delete t;
}

// At process exit: release every waiting thread, tell the live ones to end, and join them all, so
// that no worker outlives the process.
struct TShutdown {
  ~TShutdown() {
    auto& s = State();
    {
      std::lock_guard lock(s.Mutex);
      s.ShuttingDown = true;
      for (TSyncEntry* e : s.Queue) Finish(*e);
      s.Queue.clear();
    }
    std::vector<TThread*> running;
    {
      std::lock_guard lock(s.ThreadsMutex);
      running = s.Running;
    }
    for (TThread* t : running) t->Terminate();
    for (TThread* t : running) t->WaitFor();
    std::vector<TThread*> released;
    {
      std::lock_guard lock(s.ThreadsMutex);
      released.swap(s.Released);
    }
    for (TThread* t : released) delete t;
  }
};

void EnsureShutdownHook() {
  static TShutdown shutdown;
}

// Queues Entry for the main thread and wakes it; false when refused.
bool Queue(TSyncEntry& Entry, TThread* Thread, bool RefuseTerminated) {
  auto& s = State();
  std::unique_lock lock(s.Mutex);
  if (s.ShuttingDown || (RefuseTerminated && Thread != nullptr && Thread->Terminated())) return false;
  s.Queue.push_back(&Entry);
  const bool wake = !s.WakePending;
  s.WakePending = true;
  lock.unlock();
  s.Queued.notify_one();  // no system call when the main thread is not waiting
  if (wake) CallWake();
  return true;
}

// After Entry ran: queues it again, at the back, when it repeats and a signal of its event came
// meanwhile. The signal is taken here, as its sleeping thread would have taken it before queuing
// the call again; its thread sleeps on. False (nothing taken) when the call raised or does not
// repeat, or once its thread is terminated or the process shuts down.
bool QueueAgain(TSyncEntry& Entry) {
  if (Entry.Repeating == nullptr || Entry.Error) return false;
  auto& s = State();
  std::unique_lock lock(s.Mutex);
  if (s.ShuttingDown || Entry.Repeating->Terminated() || !Entry.Next->TakeHeld()) return false;
  Entry.Ran = false;
  s.Queue.push_back(&Entry);
  const bool wake = !s.WakePending;
  s.WakePending = true;
  lock.unlock();
  if (wake) CallWake();
  return true;
}

void Enqueue(TSyncEntry& Entry, TThread* Thread, bool RefuseTerminated, bool& Queued) {
  Queued = Queue(Entry, Thread, RefuseTerminated);
  if (Queued) AwaitFinish(Entry);
}

}  // namespace

bool IsMainThread() {
  // Asked on every hand-off: the answer is looked up once per thread.
  thread_local const bool main = sys::IsInitialThread();
  return main;
}

void SetWakeMainThread(std::function<void()> Wake) {
  auto wake = Wake ? std::make_shared<const std::function<void()>>(std::move(Wake)) : nullptr;
  {
    std::lock_guard lock(State().WakeMutex);
    State().Wake = std::move(wake);
  }
  // A call queued before a hook was set is announced through the new hook.
  std::lock_guard lock(State().Mutex);
  State().WakePending = false;
}

bool CheckSynchronize(uint32_t Timeout) {
  if (!IsMainThread()) return false;
  auto& s = State();
  std::unique_lock lock(s.Mutex);
  if (s.Queue.empty() && Timeout > 0)
    s.Queued.wait_for(lock, std::chrono::milliseconds(Timeout), [&] { return !s.Queue.empty(); });
  // A call queued from now on is not in this round: it wakes the main thread again.
  s.WakePending = false;
  // One call at a time, so that a call which removes queued calls (a component destroyed by a
  // handler) also removes them from this round.
  size_t budget = s.Queue.size();
  bool ran = false;
  while (budget > 0 && !s.Queue.empty()) {
    --budget;
    TSyncEntry* e = s.Queue.front();
    s.Queue.pop_front();
    lock.unlock();
    try {
      (*e->Method)();
    } catch (...) {
      e->Error = std::current_exception();
    }
    e->Ran = ran = true;
    if (!QueueAgain(*e)) Finish(*e);
    if (budget == 0) break;
    lock.lock();
  }
  return ran;
}

TThread::TThread() { EnsureShutdownHook(); }

TThread::~TThread() {
  {
    std::lock_guard lock(State().ThreadsMutex);
    auto& r = State().Running;
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
  }
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TThread::Start() {
  {
    std::lock_guard lock(State().ThreadsMutex);
    if (State().FailStarts > 0) {
      --State().FailStarts;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread start");
    }
  }
  FThread = std::thread(&TThread::Run, this);
  std::lock_guard lock(State().ThreadsMutex);
  State().Running.push_back(this);
}

void TThread::Run() {
  FNativeId.store(sys::CurrentThreadId(), std::memory_order_release);
  ApplyPriority();
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  FFinished.store(true, std::memory_order_release);
}

void TThread::ApplyPriority() {
  int tid = FNativeId.load(std::memory_order_acquire);
  if (tid == 0) return;
  sys::SetThreadPriority(tid, FPriority.load());
}

void TThread::SetPriority(TThreadPriority Value) {
  FPriority = Value;
  ApplyPriority();
}

void TThread::Terminate() {
  {
    std::lock_guard lock(State().Mutex);
    FTerminated.store(true, std::memory_order_release);
  }
  TerminatedSet();
}

void TThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

std::exception_ptr TThread::FatalException() const {
  return Finished() ? FFatalException : nullptr;
}

void TThread::Synchronize(TThread* Thread, const std::function<void()>& Method, const void* Target) {
  if (IsMainThread()) {
    Method();
    return;
  }
  TSyncEntry entry;
  entry.Method = &Method;
  entry.Target = Target;
  bool queued = false;
  Enqueue(entry, Thread, false, queued);
  if (entry.Error) std::rethrow_exception(entry.Error);
}

bool TThread::SynchronizeUnlessTerminated(const std::function<void()>& Method, const void* Target) {
  if (IsMainThread()) {
    if (Terminated()) return false;
    Method();
    return true;
  }
  TSyncEntry entry;
  entry.Method = &Method;
  entry.Target = Target;
  bool queued = false;
  Enqueue(entry, this, true, queued);
  if (entry.Error) std::rethrow_exception(entry.Error);
  return queued;
}

uint32_t TThread::SynchronizeThenWait(const std::function<void()>& Method, const void* Target, HANDLE Event) {
  return SynchronizeAndWait(Method, Target, Event, false);
}

uint32_t TThread::SynchronizeWhileSignalled(const std::function<void()>& Method, const void* Target, HANDLE Event) {
  return SynchronizeAndWait(Method, Target, Event, true);
}

uint32_t TThread::SynchronizeAndWait(const std::function<void()>& Method, const void* Target, HANDLE Event,
                                     bool Repeat) {
  const std::shared_ptr<TEventObject> event = FindEvent(Event);
  if (!event || IsMainThread()) {
    if (!SynchronizeUnlessTerminated(Method, Target)) return WAIT_TIMEOUT;
    return WaitForSingleObject(Event, INFINITE);
  }
  TSyncEntry entry;
  entry.Method = &Method;
  entry.Target = Target;
  entry.Next = event;
  entry.Repeating = Repeat ? this : nullptr;
  event->Hold();
  if (!Queue(entry, this, true)) {
    event->Unhold(false);
    return WAIT_TIMEOUT;
  }
  bool taken = false;
  event->SleepUntil([&](uint32_t State) {
    if (entry.State.load(std::memory_order_acquire) != TSyncEntry::Done || (State & TEventObject::Held) != 0)
      return false;
    if (!entry.Ran || entry.Error) return true;
    taken = event->Take();
    return taken;
  });
  if (entry.Error) std::rethrow_exception(entry.Error);
  return taken ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void TThread::RemoveQueuedEvents(const void* Target) {
  auto& s = State();
  std::lock_guard lock(s.Mutex);
  for (auto it = s.Queue.begin(); it != s.Queue.end();) {
    if ((*it)->Target == Target) {
      Finish(**it);
      it = s.Queue.erase(it);
    } else {
      ++it;
    }
  }
}

void TThread::Release(TThread* Thread) {
  if (Thread != nullptr) {
    std::lock_guard lock(State().ThreadsMutex);
    State().Released.push_back(Thread);
  }
  ReapEnded();
}

namespace testing {

void FailThreadStart(int Count) {
  std::lock_guard lock(State().ThreadsMutex);
  State().FailStarts = Count;
}

size_t PendingReleasedThreads() {
  ReapEnded();
  std::lock_guard lock(State().ThreadsMutex);
  return State().Released.size();
}

}  // namespace testing
}  // namespace tonvale
