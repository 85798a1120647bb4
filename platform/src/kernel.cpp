// SPDX-License-Identifier: MIT
#include "tonvale/platform/kernel.h"

#include "tonvale/platform/handle_table.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "futex.h"

namespace tonvale {
namespace {

// The state is the word its waiters sleep on: 1 signalled, 0 not.
struct TEventObject {
  std::atomic<uint32_t> State{0};
  std::atomic<uint32_t> Waiters{0};
  // Resets a signalled event; false when it was not signalled.
  bool Take() {
    uint32_t signalled = 1;
    return State.compare_exchange_strong(signalled, 0);
  }
};

THandleTable<TEventObject>& Handles() {
  // Outlives every static that may close a handle.
  static auto* table = new THandleTable<TEventObject>(0x100, 1);
  return *table;
}

thread_local uint32_t tLastError = 0;

std::mutex gInjectMutex;
uint32_t gCreateEventFailure = 0;
int gCreateEventFailures = 0;

bool TakeCreateEventFailure(uint32_t& Code) {
  std::lock_guard lock(gInjectMutex);
  if (gCreateEventFailures <= 0 || gCreateEventFailure == 0) return false;
  --gCreateEventFailures;
  Code = gCreateEventFailure;
  return true;
}

}  // namespace

HANDLE CreateEventW(void* /*EventAttributes*/, bool ManualReset, bool InitialState, const char16_t* Name) {
  uint32_t injected = 0;
  if (TakeCreateEventFailure(injected)) {
    SetLastError(injected);
    return 0;
  }
  if (ManualReset || (Name != nullptr && Name[0] != 0)) {
    SetLastError(EINVAL);
    return 0;
  }
  auto event = std::make_shared<TEventObject>();
  event->State.store(InitialState ? 1 : 0);
  return Handles().Add(std::move(event));
}

bool SetEvent(HANDLE Event) {
  auto event = Handles().Find(Event);
  if (!event) {
    SetLastError(EBADF);
    return false;
  }
  // A signalled event, or one nobody waits on, needs no wake-up: the next wait returns at once.
  // The state is set before the waiters are counted and a waiter is counted before it looks at
  // the state, so one of the two always sees the other.
  if (event->State.load() == 1 || event->State.exchange(1) == 1) return true;
  if (event->Waiters.load() > 0) futex::Wake(event->State);
  return true;
}

uint32_t WaitForSingleObject(HANDLE Handle, uint32_t Milliseconds) {
  auto event = Handles().Find(Handle);
  if (!event) {
    SetLastError(EBADF);
    return WAIT_FAILED;
  }
  // Auto-reset: the wait that takes the signal resets the event, so one waiter goes per signal.
  if (event->Take()) return WAIT_OBJECT_0;
  if (Milliseconds == 0) return WAIT_TIMEOUT;
  const timespec deadline = Milliseconds == INFINITE ? timespec{} : futex::DeadlineIn(Milliseconds);
  event->Waiters.fetch_add(1);
  bool signalled = event->Take();
  bool inTime = true;
  while (!signalled && inTime) {
    inTime = futex::Wait(event->State, 0, Milliseconds == INFINITE ? nullptr : &deadline);
    signalled = event->Take();
  }
  event->Waiters.fetch_sub(1);
  return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

bool CloseHandle(HANDLE Handle) {
  if (!Handles().Remove(Handle)) {
    SetLastError(EBADF);
    return false;
  }
  return true;
}

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t Code) { tLastError = Code; }

std::string SysErrorMessage(uint32_t Code) {
  if (Code == 0 || Code > 0x7FFFFFFFu) return {};
  char buffer[256];
  // glibc's strerror_r returns its own text pointer (GNU) or fills the buffer (XSI).
  const char* text = strerror_r(static_cast<int>(Code), buffer, sizeof buffer);
  std::string result = text != nullptr ? text : "";
  // glibc answers "Unknown error N" for codes it has no text for.
  if (result.rfind("Unknown error", 0) == 0) return {};
  while (!result.empty() && (static_cast<unsigned char>(result.back()) <= 32 || result.back() == '.'))
    result.pop_back();
  return result;
}

namespace testing {

void FailCreateEvent(uint32_t Code, int Count) {
  std::lock_guard lock(gInjectMutex);
  gCreateEventFailure = Code;
  gCreateEventFailures = Code == 0 ? 0 : Count;
}

size_t OpenHandleCount() { return Handles().Count(); }

}  // namespace testing
}  // namespace tonvale
