// SPDX-License-Identifier: MIT
#include "tonvale/platform/kernel.h"

#include "tonvale/platform/handle_table.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace tonvale {
namespace {

struct TEventObject {
  std::mutex Mutex;
  std::condition_variable Signalled;
  bool State = false;
  int Waiters = 0;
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
  event->State = InitialState;
  return Handles().Add(std::move(event));
}

bool SetEvent(HANDLE Event) {
  auto event = Handles().Find(Event);
  if (!event) {
    SetLastError(EBADF);
    return false;
  }
  std::lock_guard lock(event->Mutex);
  // A signalled event, or one nobody waits on, needs no wake-up: the next wait returns at once.
  if (event->State) return true;
  event->State = true;
  if (event->Waiters > 0) event->Signalled.notify_one();
  return true;
}

uint32_t WaitForSingleObject(HANDLE Handle, uint32_t Milliseconds) {
  auto event = Handles().Find(Handle);
  if (!event) {
    SetLastError(EBADF);
    return WAIT_FAILED;
  }
  std::unique_lock lock(event->Mutex);
  ++event->Waiters;
  bool signalled = true;
  if (Milliseconds == INFINITE)
    event->Signalled.wait(lock, [&] { return event->State; });
  else
    signalled = event->Signalled.wait_for(lock, std::chrono::milliseconds(Milliseconds), [&] { return event->State; });
  --event->Waiters;
  if (!signalled) return WAIT_TIMEOUT;
  event->State = false;  // auto-reset: one waiter is released per signal
  return WAIT_OBJECT_0;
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
