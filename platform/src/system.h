// SPDX-License-Identifier: MIT
#pragma once
// What the portable parts of the platform layer ask of the system (posix/ or win32/).
#include <cstdint>
#include <string>

#include "tonvale/platform/thread.h"

namespace tonvale::sys {

// True on the process's initial thread (asked once per thread).
bool IsInitialThread();
// The calling thread's id, never 0.
int CurrentThreadId();
// Gives the thread ThreadId the system's priority for Priority; best effort.
void SetThreadPriority(int ThreadId, TThreadPriority Priority);
// The C library's text for the errno value Code; empty when it has none.
std::string ErrnoText(int Code);

}  // namespace tonvale::sys
