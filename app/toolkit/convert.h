// SPDX-License-Identifier: MIT
#pragma once
// Conversion between integers and decimal text.
#include <cstdint>
#include <string>

#include "tonvale/platform/exception.h"

namespace tonvale::toolkit {

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A decimal integer with an optional sign; anything else raises
// EConvertError("'Text' is not a valid integer value").
int32_t StrToInt(const std::string& Text);

}  // namespace tonvale::toolkit
