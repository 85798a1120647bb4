// SPDX-License-Identifier: MIT
#pragma once
// What the sound-file layer refuses, with a code that says of what kind the refusal is.
#include <stdexcept>
#include <string>

namespace tonvale::soundfile {

// The codes of ESoundError: tonvale-cli ends with them as its exit codes.
enum TSoundErrorCode : int {
  seFailed = 1,    // a failure while running (a device, the disk)
  seUsage = 2,     // a type, setting or format that cannot be chosen
  seRejected = 5,  // a file that is missing, unreadable or of no type read here
};

// An error with a code (TSoundErrorCode, or a caller's own) and its message.
class ESoundError : public std::runtime_error {
 public:
  ESoundError(int ACode, const std::string& Message) : std::runtime_error(Message), Code(ACode) {}
  int Code;
};

}  // namespace tonvale::soundfile
