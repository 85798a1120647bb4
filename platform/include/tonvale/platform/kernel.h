// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// Kernel objects: unnamed auto-reset events behind a handle table, the calling thread's last
/// error, and the system's message text for an error code.
///
/// Handles are never reused, so a handle that was closed (or never existed) fails cleanly: the
/// call returns false or WAIT_FAILED and sets the last error to EBADF. Error codes are errno values.
#include <cstdint>
#include <string>
#include "tonvale/platform/export.h"
#ifdef _WIN32
// The system's wait constants are macros of the same values, used in place of these.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tonvale {

using HANDLE = intptr_t;  ///< pointer-sized; 0 is no handle

#ifndef _WIN32
constexpr uint32_t INFINITE = 0xFFFFFFFFu;     ///< a wait without a time limit
constexpr uint32_t WAIT_OBJECT_0 = 0;          ///< the wait ended because the event was signalled
constexpr uint32_t WAIT_TIMEOUT = 258;         ///< the wait ended because its time was up
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;  ///< the wait failed (the last error says why)
#endif

/// Creates an event. Only unnamed auto-reset events exist: a manual-reset or named request fails
/// with EINVAL. Returns 0 on failure with the last error set.
TONVALE_API HANDLE CreateEventW(void* EventAttributes, bool ManualReset, bool InitialState, const char16_t* Name);
/// Signals the event: one wait returns (now or at its next call); false on a closed handle.
TONVALE_API bool SetEvent(HANDLE Event);
/// Waits until the event is signalled (and resets it) or Milliseconds pass.
TONVALE_API uint32_t WaitForSingleObject(HANDLE Handle, uint32_t Milliseconds);
/// Closes the handle; false (EBADF) when it is not open.
TONVALE_API bool CloseHandle(HANDLE Handle);

/// The calling thread's last error (an errno value; 0: none).
TONVALE_API uint32_t GetLastError();
/// Sets the calling thread's last error.
TONVALE_API void SetLastError(uint32_t Code);

/// The system's description of Code with trailing blanks, control characters and full stops
/// removed; empty when the system has no text for the code.
TONVALE_API std::string SysErrorMessage(uint32_t Code);

namespace testing {
/// Makes the next Count calls of CreateEventW fail with Code (0 ends the injection).
void FailCreateEvent(uint32_t Code, int Count = 1);
/// Number of open kernel handles (for leak checks in tests).
size_t OpenHandleCount();
}  // namespace testing

}  // namespace tonvale
