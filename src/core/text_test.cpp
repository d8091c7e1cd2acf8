#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace agent::text {
namespace {

TEST(Text, Utf8ValidationIsStrict) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},           // U+00E9
      {"\xE2\x82\xAC", true},          // U+20AC
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last code point
      {"\xEF\xBB\xBF", true},          // the byte-order mark is a character
      {std::string("a\0b", 3), true},  // NUL is a character too
      {"\xC3", false},                 // truncated
      {"\xE2\x82", false},             // truncated
      {"\x80", false},                 // lone continuation byte
      {"\xC0\xAF", false},             // overlong '/'
      {"\xC1\xBF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong '/'
      {"\xF0\x80\x80\xAF", false},     // overlong '/'
      {"\xED\xA0\x80", false},         // U+D800, a surrogate
      {"\xED\xBF\xBF", false},         // U+DFFF, a surrogate
      {"\xF4\x90\x80\x80", false},     // U+110000
      {"\xF5\x80\x80\x80", false},     // never a lead byte
      {"\xFF", false},
      {"\xFF\xFE"
       "a\0",
       false},             // UTF-16 with its byte-order mark
      {"ok\xC3(", false},  // lead byte without its continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(c.valid, is_valid_utf8(c.bytes));
  }
}

// The one encoder and the one decoder of the tree, at the edges of each sequence length.
TEST(Text, EncodesAndDecodesEachCodePointInItsShortestForm) {
  struct Case {
    char32_t code;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F4E6, "\xF0\x9F\x93\xA6"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.code));
    char bytes[4];
    EXPECT_EQ(c.bytes, std::string(bytes, encode_utf8(c.code, bytes)));
    std::string appended = "x";
    append_utf8(appended, c.code);
    EXPECT_EQ("x" + c.bytes, appended);
    const CodePoint point = decode_utf8("x" + c.bytes + "y", 1);
    EXPECT_TRUE(point.valid);
    EXPECT_EQ(c.code, point.value);
    EXPECT_EQ(c.bytes.size(), point.length);
  }
  // Malformed sequences decode as one invalid byte, whatever their would-be length.
  for (const std::string bytes : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xF0\x9F\x93", "\x80", "\xFF"}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const CodePoint point = decode_utf8(bytes, 0);
    EXPECT_FALSE(point.valid);
    EXPECT_EQ(1u, point.length);
  }
}

TEST(Text, TrimRemovesEveryUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\r\v\fabc \t\n\r\v\f", "abc"},
      {"abc\r\n", "abc"},
      {"a b\tc", "a b\tc"},  // inner white space stays
      {"\xC2\x85"
       "abc"
       "\xC2\xA0",
       "abc"},  // U+0085, U+00A0
      {"\xE1\x9A\x80"
       "abc",
       "abc"},  // U+1680
      {"\xE2\x80\x80"
       "abc"
       "\xE2\x80\x8A",
       "abc"},  // U+2000, U+200A
      {"\xE2\x80\xA8"
       "abc"
       "\xE2\x80\xA9",
       "abc"},  // U+2028, U+2029
      {"\xE2\x80\xAF"
       "abc"
       "\xE2\x81\x9F",
       "abc"},                     // U+202F, U+205F
      {"abc\xE3\x80\x80", "abc"},  // U+3000
      {"   ", ""},
      {"\xE3\x80\x80\t\xE3\x80\x80", ""},
      {"\xEF\xBB\xBF"
       "abc",
       "\xEF\xBB\xBF"
       "abc"},  // U+FEFF is not white space
      {"\xE2\x80\x8B"
       "abc",
       "\xE2\x80\x8B"
       "abc"},  // U+200B neither
      {"abc\xE2\x80\x8B", "abc\xE2\x80\x8B"},
      {"\x1F"
       "abc",
       "\x1F"
       "abc"},  // a control that is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.want, trim_unicode_whitespace(c.text));
  }
}

TEST(Text, TrimRemovesTheGivenBytesAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string characters;
    std::string want;
  };
  const Case cases[] = {
      {"", " \t", ""},
      {" \t ", " \t", ""},
      {"5", " \t", "5"},
      {" \t5, 5\t ", " \t", "5, 5"},      // blanks inside stay
      {"\r\n5\r\n", " \t", "\r\n5\r\n"},  // line ends are no blanks
      {"\v5\f", " \t", "\v5\f"},          // nor are vertical tab and form feed
      {"\xC2\xA0"
       "5",
       " \t",
       "\xC2\xA0"
       "5"},  // nor a no-break space
      {"\r\n host \t", " \t\r\n", "host"},
      {"\r\n", " \t\r\n", ""},
      {std::string("\0a\0", 3), " \t", std::string("\0a\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.want, trim(c.text, c.characters));
  }
  EXPECT_EQ("a b", trim(" a b\t"));  // blanks by default
}

TEST(Text, ParseDecimalTakesDigitsAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<uint64_t> want;
    std::optional<uint64_t> saturated;  // with TooLarge::kLargest
  };
  constexpr uint64_t kMax = UINT64_MAX;
  const Case cases[] = {
      {"0", 0, 0},
      {"7", 7, 7},
      {"007", 7, 7},  // leading zeros mean nothing
      {"00000000000000000000000000042", 42, 42},
      {"18446744073709551615", kMax, kMax},
      {"18446744073709551616", std::nullopt, kMax},  // one past the largest
      {"99999999999999999999999999", std::nullopt, kMax},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"\t1", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"99999999999999999999999999a", std::nullopt, std::nullopt},  // too large and not a number
      {"\xD9\xA3", std::nullopt, std::nullopt},                     // an Arabic-Indic three
      {std::string("1\0", 2), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.want, parse_decimal<uint64_t>(c.text));
    EXPECT_EQ(c.saturated, parse_decimal<uint64_t>(c.text, TooLarge::kLargest));
  }
}

TEST(Text, ParseDecimalKeepsToTheRangeOfItsType) {
  EXPECT_EQ(INT64_MAX, parse_decimal<int64_t>("9223372036854775807"));
  EXPECT_EQ(std::nullopt, parse_decimal<int64_t>("9223372036854775808"));
  EXPECT_EQ(INT64_MAX, parse_decimal<int64_t>("9223372036854775808", TooLarge::kLargest));
  EXPECT_EQ(std::nullopt,
            parse_decimal<int64_t>("-9223372036854775808"));  // no sign, signed or not
  EXPECT_EQ(std::nullopt, parse_decimal<int64_t>("-1", TooLarge::kLargest));
  EXPECT_EQ(2'147'483'647, parse_decimal<int>("2147483647"));
  EXPECT_EQ(std::nullopt, parse_decimal<int>("2147483648"));
  EXPECT_EQ(255, parse_decimal<uint8_t>("255"));
  EXPECT_EQ(std::nullopt, parse_decimal<uint8_t>("256"));
  EXPECT_EQ(uint8_t{255}, parse_decimal<uint8_t>("256", TooLarge::kLargest));
}

TEST(Text, EscapeControlsLeavesNoLineBreakOrControl) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"batch-1", "batch-1"},
      {"a\r\nb", "a\\r\\nb"},
      {"x\n INFO halvix_agent: Heartbeat successful",
       "x\\n INFO halvix_agent: Heartbeat successful"},
      {"overwrite\rline", "overwrite\\rline"},
      {std::string("nul\0tab\tbel\a", 12), "nul\\x00tab\\x09bel\\x07"},
      {"\x1b[31m\x1f", "\\x1b[31m\\x1f"},
      {"back\\slash stays", "back\\slash stays"},
      {"n\xC3\xB6"
       "de \x7f \xC2\x85",
       "n\xC3\xB6"
       "de \x7f \xC2\x85"},  // the logger's part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.want, escape_controls(c.text));
  }
}

// A value of any length takes at most 1 KiB of a log line, and says how long it was.
TEST(Text, EscapeControlsCapsAValueAtOneKibibyte) {
  const std::string a1023(1023, 'a');
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {std::string(1024, 'a'), std::string(1024, 'a')},
      {std::string(9'000'000, 'h'), std::string(1024, 'h') + "\u2026 (9000000 bytes)"},
      // An escape or a character that would cross the limit is left out whole.
      {a1023 + "\nb", a1023 + "\u2026 (1025 bytes)"},
      {a1023 + "\x01", a1023 + "\u2026 (1024 bytes)"},
      {std::string(1022, 'a') + "\r", std::string(1022, 'a') + "\\r"},
      {a1023 + "\xC3\xA9", a1023 + "\u2026 (1025 bytes)"},
      {std::string(1021, 'a') + "\xF0\x9F\x93\xA6!",
       std::string(1021, 'a') + "\u2026 (1026 bytes)"},
      {std::string(1020, 'a') + "\xF0\x9F\x93\xA6!",
       std::string(1020, 'a') + "\xF0\x9F\x93\xA6\u2026 (1025 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(c.want, escape_controls(c.text));
  }
}

}  // namespace
}  // namespace agent::text
