/*
 * Runs both conversions over tables of input and expected output, comparing whole strings, so the
 * valid text around a replaced unit or byte is checked too.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace agent::platform {
namespace {

TEST(Utf16, ToUtf8ReplacesOnlyUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string want;
  };
  // In the last row the first D800 is followed by another high surrogate and is replaced alone;
  // the second pairs with DC00 to give U+10000.
  const Case cases[] = {
      {u"", ""},
      {u"host-01", "host-01"},
      {u"h\u00f6st\u20ac", "h\xc3\xb6st\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd"},
      {std::u16string{u'a', char16_t(0xDC00), u'b'}, "a\xef\xbf\xbd"
                                                     "b"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
       "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, utf16_to_utf8(c.in));
  }
}

TEST(Utf16, FromUtf8ReplacesEachBadByte) {
  struct Case {
    std::string in;
    std::u16string want;
  };
  // Replacements count bytes, not sequences: the cut-short E2 82 gives two. The literal with FF is
  // split because b is a hex digit and would join the escape.
  const Case cases[] = {
      {"", u""},
      {"C:\\Program Files\\Halvix", u"C:\\Program Files\\Halvix"},
      {"\xc3\xb6\xe2\x82\xac", u"\u00f6\u20ac"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"a\xff"
       "b",
       u"a\uFFFDb"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xe2\x82", u"\uFFFD\uFFFD"},            // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, utf8_to_utf16(c.in));
  }
}

}  // namespace
}  // namespace agent::platform
