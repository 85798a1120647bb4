#include "alsa/alsa_text.h"

namespace tonvale::alsa {

namespace {

// Decodes one code point at Text[Pos]; advances Pos. Malformed input yields U+FFFD and
// consumes one byte.
char32_t DecodeOne(std::string_view Text, size_t& Pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(Text[i]); };
  unsigned char b0 = byte(Pos);
  if (b0 < 0x80) {
    ++Pos;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++Pos;
    return 0xFFFD;
  }
  if (Pos + extra >= Text.size()) {
    ++Pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(Pos + i);
    if ((b & 0xC0) != 0x80) {
      ++Pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++Pos;
    return 0xFFFD;
  }
  Pos += extra + 1;
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16Truncated(std::string_view Text, size_t MaxUnits) {
  std::u16string out;
  size_t pos = 0;
  while (pos < Text.size()) {
    char32_t cp = DecodeOne(Text, pos);
    size_t units = cp >= 0x10000 ? 2 : 1;
    if (out.size() + units > MaxUnits) break;
    if (units == 2) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string FirstLine(std::string_view Text) {
  size_t end = Text.find('\n');
  std::string_view line = Text.substr(0, end);
  size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = line.find_last_not_of(" \t\r");
  return std::string(line.substr(b, e - b + 1));
}

}  // namespace tonvale::alsa
