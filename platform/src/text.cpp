// SPDX-License-Identifier: MIT
#include "tonvale/platform/text.h"

namespace tonvale {
namespace {

// Converts between UTF-16 and UTF-8 and shortens UTF-16 text without splitting a surrogate pair.
// Each conversion decodes one code point at a time and hands it to an append helper for the other
// encoding. The helpers check nothing: the decoding loops must first turn lone surrogates and
// malformed bytes into U+FFFD, so bad input yields replacements, not an error.
void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

void AppendUtf16(std::u16string& Out, char32_t C) {
  if (C < 0x10000) {
    Out += static_cast<char16_t>(C);
  } else {
    // U+1F3A7 leaves 0xF3A7: the upper ten bits 0x3C give D83C, the lower ten 0x3A7 give DFA7.
    C -= 0x10000;
    Out += static_cast<char16_t>(0xD800 + (C >> 10));
    Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  }
}

constexpr char32_t Replacement = 0xFFFD;

}  // namespace

std::string Utf16ToUtf8(const char16_t* Text, size_t Length) {
  std::string out;
  out.reserve(Length);
  for (size_t i = 0; i < Length; ++i) {
    char32_t c = Text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Length && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = Replacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Text needs no terminator if MaxLength units are readable.
std::string Utf16ZToUtf8(const char16_t* Text, size_t MaxLength) {
  size_t n = 0;
  while (n < MaxLength && Text[n] != 0) ++n;
  return Utf16ToUtf8(Text, n);
}

std::u16string Utf8ToUtf16(const std::string& Text) {
  std::u16string out;
  out.reserve(Text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
  const size_t n = Text.size();
  // Smallest value for each sequence length, which rejects overlong forms: C0 80 decodes to 0,
  // below 0x80, and its two bytes become two replacements.
  static constexpr char32_t MinFor[4] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    // Continuation bytes and leads from F8 up give -1.
    const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra == 0) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    bool ok = extra > 0;
    char32_t c = 0;
    if (ok) {
      c = b & (0x3F >> extra);
      for (int k = 1; k <= extra; ++k) {
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        c = (c << 6) | (s[i + k] & 0x3F);
      }
    }
    if (!ok || c < MinFor[extra > 0 ? extra : 0] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      AppendUtf16(out, Replacement);  // one replacement per bad lead byte
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::u16string TruncateUtf16(const std::u16string& Text, size_t MaxUnits) {
  if (Text.size() <= MaxUnits) return Text;
  size_t n = MaxUnits;
  // A high surrogate in last place has lost its partner to the cut, so the result may be one unit
  // under the limit.
  if (n > 0 && Text[n - 1] >= 0xD800 && Text[n - 1] <= 0xDBFF) --n;
  return Text.substr(0, n);
}

}  // namespace tonvale
