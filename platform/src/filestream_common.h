// SPDX-License-Identifier: MIT
#pragma once
// What both systems' file streams share: the full path of an error message, the errno text,
// the temporary name's cut.
#include <string>

namespace tonvale {

// The name as the user would want to see it: absolute and without "." or ".." steps.
std::string FullPath(const std::string& FileName);
// The C library's text for the errno value Error.
std::string Reason(int Error);
// At most Limit bytes of Name, not ending inside a UTF-8 sequence.
std::string CutName(const std::string& Name, size_t Limit);

}  // namespace tonvale
