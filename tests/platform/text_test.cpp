// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "tonvale/platform/text.h"

namespace tonvale {
namespace {

// Checks the conversions between UTF-8 and UTF-16, both for valid text and for malformed input,
// and the cutting of UTF-16 at a limit. Sizes and limits on the UTF-16 side count code units, not
// characters.
TEST(Text, RoundTripsEveryPlane) {
  const std::string samples[] = {"", "Mapper", "Élan Vital — ß", "日本語のマイク", "Mic \xF0\x9F\x8E\xA4 USB"};
  for (const auto& s : samples) {
    const std::u16string u = Utf8ToUtf16(s);
    EXPECT_EQ(Utf16ToUtf8(u.data(), u.size()), s);
  }
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xA4").size(), 2u);  // a surrogate pair
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  // The literal is split because \xFFb would be read as one hex escape.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE6\x97"), u"\uFFFD\uFFFD");    // cut off
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");    // overlong
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  const char16_t lone[] = {u'x', 0xD800, u'y'};
  EXPECT_EQ(Utf16ToUtf8(lone, 3), "x\xEF\xBF\xBDy");
}

TEST(Text, NulEndedAndTruncation) {
  const char16_t buffer[4] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(Utf16ZToUtf8(buffer, 4), "ab");
  const char16_t full[2] = {u'a', u'b'};
  EXPECT_EQ(Utf16ZToUtf8(full, 2), "ab");  // no NUL within the limit
  const std::u16string pair = u"ab\U0001F3A4";
  // The limit of 3 falls between the two units of U+1F3A4, so 2 units remain.
  EXPECT_EQ(TruncateUtf16(pair, 3), u"ab");  // never half a pair
  EXPECT_EQ(TruncateUtf16(pair, 4), pair);
  EXPECT_EQ(TruncateUtf16(u"abc", 2), u"ab");
}

}  // namespace
}  // namespace tonvale
