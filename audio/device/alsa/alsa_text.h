// SPDX-License-Identifier: MIT
#pragma once
// Text helpers for device names: UTF-8 in, the device record's UTF-16 out.
#include <cstddef>
#include <string>
#include <string_view>

namespace tonvale::alsa {

// Converts UTF-8 to UTF-16, keeping at most MaxUnits code units and never splitting a code
// point (a surrogate pair is kept whole or dropped). Malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16Truncated(std::string_view Text, size_t MaxUnits);

// The first line of a hint description ("HDA Intel PCH, HDMI 0\nHDMI Audio Output" gives
// "HDA Intel PCH, HDMI 0"), without surrounding blanks.
std::string FirstLine(std::string_view Text);

}  // namespace tonvale::alsa
