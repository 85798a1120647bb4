// SPDX-License-Identifier: MIT
#include "system.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace tonvale::sys {
namespace {

int NiceFor(TThreadPriority Priority) {
  switch (Priority) {
    case TThreadPriority::tpIdle: return 19;
    case TThreadPriority::tpLowest: return 10;
    case TThreadPriority::tpLower: return 5;
    case TThreadPriority::tpNormal: return 0;
    case TThreadPriority::tpHigher: return -5;
    case TThreadPriority::tpHighest: return -10;
    case TThreadPriority::tpTimeCritical: return -20;
  }
  return 0;
}

}  // namespace

bool IsInitialThread() { return gettid() == getpid(); }

int CurrentThreadId() { return gettid(); }

void SetThreadPriority(int ThreadId, TThreadPriority Priority) {
  // An unprivileged process may not raise a priority and keeps the one it has.
  setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId), NiceFor(Priority));
}

std::string ErrnoText(int Code) {
  char buffer[256];
  // glibc's strerror_r returns its own text pointer (GNU) or fills the buffer (XSI).
  const char* text = strerror_r(Code, buffer, sizeof buffer);
  std::string result = text != nullptr ? text : "";
  // glibc answers "Unknown error N" for codes it has no text for.
  return result.rfind("Unknown error", 0) == 0 ? std::string() : result;
}

}  // namespace tonvale::sys
