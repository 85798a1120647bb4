// SPDX-License-Identifier: MIT
#include "toolkit/convert.h"

#include <charconv>

namespace tonvale::toolkit {

// Parses the whole text as a decimal int32_t; empty text, blanks, trailing characters and values
// out of range end in EConvertError.
int32_t StrToInt(const std::string& Text) {
  int32_t value = 0;
  const char* first = Text.data();
  const char* last = first + Text.size();
  // from_chars accepts a minus but no plus, so one plus is skipped; "+-5" keeps its plus and is
  // refused.
  if (last - first > 1 && *first == '+' && first[1] != '-') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (first == last || ec != std::errc() || end != last) throw EConvertError("'" + Text + "' is not a valid integer value");
  return value;
}

}  // namespace tonvale::toolkit
