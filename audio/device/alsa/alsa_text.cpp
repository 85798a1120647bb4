// SPDX-License-Identifier: MIT
#include "alsa/alsa_text.h"

#include "tonvale/platform/text.h"

namespace tonvale::alsa {

std::u16string Utf8ToUtf16Truncated(std::string_view Text, size_t MaxUnits) {
  return TruncateUtf16(Utf8ToUtf16(std::string(Text)), MaxUnits);
}

std::string FirstLine(std::string_view Text) {
  size_t end = Text.find('\n');
  // Without a newline, end is npos and substr takes the whole text.
  std::string_view line = Text.substr(0, end);
  size_t b = line.find_first_not_of(" \t\r");
  // An empty or blank first line gives an empty string, even when later lines hold text.
  if (b == std::string_view::npos) return {};
  size_t e = line.find_last_not_of(" \t\r");
  return std::string(line.substr(b, e - b + 1));
}

}  // namespace tonvale::alsa
