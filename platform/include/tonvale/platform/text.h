// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// Conversions between the API's UTF-8 text and the UTF-16 of device records and error texts.
/// Malformed input becomes U+FFFD; nothing is dropped silently.
#include <cstddef>
#include <filesystem>
#include <string>
#include "tonvale/platform/export.h"

namespace tonvale {

/// Length UTF-16 units of Text as UTF-8.
TONVALE_API std::string Utf16ToUtf8(const char16_t* Text, size_t Length);
/// Text up to its first NUL, reading at most MaxLength units.
TONVALE_API std::string Utf16ZToUtf8(const char16_t* Text, size_t MaxLength);
/// UTF-8 Text as UTF-16.
TONVALE_API std::u16string Utf8ToUtf16(const std::string& Text);
/// At most MaxUnits UTF-16 units of Text, never splitting a surrogate pair.
TONVALE_API std::u16string TruncateUtf16(const std::u16string& Text, size_t MaxUnits);

/// A UTF-8 file name as a path (std::filesystem takes a std::string in the ANSI code page on
/// Windows).
inline std::filesystem::path Utf8Path(const std::string& Name) { return std::u8string(Name.begin(), Name.end()); }
/// A path's name in UTF-8.
inline std::string PathUtf8(const std::filesystem::path& Path) {
  const std::u8string name = Path.u8string();
  return std::string(name.begin(), name.end());
}

#ifdef _WIN32
/// The system's records hold their names as WCHAR, which is UTF-16 there.
inline std::string Utf16ZToUtf8(const wchar_t* Text, size_t MaxLength) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return Utf16ZToUtf8(reinterpret_cast<const char16_t*>(Text), MaxLength);
}
#endif

}  // namespace tonvale
