// SPDX-License-Identifier: MIT
#include "system.h"

#include <windows.h>

#include <cstring>

namespace tonvale::sys {
namespace {

// Static initialisation runs on the initial thread (of the program, or of the loader of the DLL).
const DWORD InitialThreadId = GetCurrentThreadId();

int PriorityFor(TThreadPriority Priority) {
  switch (Priority) {
    case TThreadPriority::tpIdle: return THREAD_PRIORITY_IDLE;
    case TThreadPriority::tpLowest: return THREAD_PRIORITY_LOWEST;
    case TThreadPriority::tpLower: return THREAD_PRIORITY_BELOW_NORMAL;
    case TThreadPriority::tpNormal: return THREAD_PRIORITY_NORMAL;
    case TThreadPriority::tpHigher: return THREAD_PRIORITY_ABOVE_NORMAL;
    case TThreadPriority::tpHighest: return THREAD_PRIORITY_HIGHEST;
    case TThreadPriority::tpTimeCritical: return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

}  // namespace

bool IsInitialThread() { return GetCurrentThreadId() == InitialThreadId; }

int CurrentThreadId() { return static_cast<int>(GetCurrentThreadId()); }

void SetThreadPriority(int ThreadId, TThreadPriority Priority) {
  ::HANDLE thread = OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(ThreadId));
  if (thread == nullptr) return;
  (void)::SetThreadPriority(thread, PriorityFor(Priority));
  ::CloseHandle(thread);
}

std::string ErrnoText(int Code) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, Code) != 0) return {};
  const std::string result = buffer;
  // The C runtime answers "Unknown error" for codes it has no text for.
  return result.rfind("Unknown error", 0) == 0 ? std::string() : result;
}

}  // namespace tonvale::sys
