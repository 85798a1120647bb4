// SPDX-License-Identifier: MIT
#pragma once
// UTF-8 names to the system's UTF-16 and back, and the system's errors as text and as errno.
#include <windows.h>

#include <string>

namespace tonvale::win32 {

std::wstring Wide(const std::string& Utf8Text);
std::string Utf8(const std::wstring& WideText);
// The system's message for Error, without its closing full stop and line end.
std::string ErrorText(DWORD Error);
// The errno value nearest to Error (EIO where none is).
int ErrnoOf(DWORD Error);

}  // namespace tonvale::win32
