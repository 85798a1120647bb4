#pragma once
// Base of every error the library raises: what() is the exact message text.
#include <exception>
#include <string>
#include "tonvale/platform/export.h"

namespace tonvale {

class TONVALE_API Exception : public std::exception {
 public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

 private:
  std::string FMessage;
};

}  // namespace tonvale
