// SPDX-License-Identifier: MIT
#include "tonvale/platform/kernel.h"

#include "tonvale/platform/handle_table.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "event_object.h"
#include "system.h"

namespace tonvale {
namespace {

// Gives Win32-style handles to auto-reset events, with a last-error code per thread and message
// text for errno values. One process-wide table maps handles to shared pointers, so a thread
// inside a wait keeps its event alive while another closes the handle. Failures show in the return
// value, with the code left in the calling thread's slot; success and timeout do not clear that
// slot, so it means something only right after a failure.
THandleTable<TEventObject>& Handles() {
  // Outlives every static that may close a handle.
  static auto* table = new THandleTable<TEventObject>(0x100, 1);
  return *table;
}

thread_local uint32_t tLastError = 0;

std::mutex gInjectMutex;
uint32_t gCreateEventFailure = 0;
int gCreateEventFailures = 0;

// Checks and counts down under one lock, so threads creating events at once share the planned
// failures: with a count of 2, two calls fail between them.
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
  // An empty name counts as no name; a real one is refused, as is manual reset.
  if (ManualReset || (Name != nullptr && Name[0] != 0)) {
    SetLastError(EINVAL);
    return 0;
  }
  auto event = std::make_shared<TEventObject>();
  event->State.store(InitialState ? 1 : 0);
  return Handles().Add(std::move(event));
}

std::shared_ptr<TEventObject> FindEvent(HANDLE Handle) {
  auto event = Handles().Find(Handle);
  if (!event) SetLastError(EBADF);
  return event;
}

bool SetEvent(HANDLE Event) {
  auto event = FindEvent(Event);
  if (!event) return false;
  event->Set();
  return true;
}

uint32_t WaitForSingleObject(HANDLE Handle, uint32_t Milliseconds) {
  auto event = FindEvent(Handle);
  if (!event) return WAIT_FAILED;
  // Auto-reset: the wait that takes the signal resets the event, so one waiter goes per signal.
  if (event->Take()) return WAIT_OBJECT_0;
  if (Milliseconds == 0) return WAIT_TIMEOUT;
  const futex::TDeadline deadline = futex::DeadlineIn(Milliseconds);
  const bool taken = event->SleepUntil([&](uint32_t) { return event->Take(); },
                                       Milliseconds == INFINITE ? nullptr : &deadline);
  return taken ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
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
  std::string result = sys::ErrnoText(static_cast<int>(Code));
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
