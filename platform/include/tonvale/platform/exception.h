// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// Base of every error the library raises: what() is the exact message text.
#include <exception>
#include <string>
#include "tonvale/platform/export.h"

namespace tonvale {

/// The base of every error the library raises.
class TONVALE_API Exception : public std::exception {
 public:
  /// An error with the message Msg.
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  /// The exact message text.
  const char* what() const noexcept override { return FMessage.c_str(); }
  /// The message text, as a string.
  const std::string& Message() const noexcept { return FMessage; }

 private:
  std::string FMessage;
};

}  // namespace tonvale
