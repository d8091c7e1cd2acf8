#include "json/json.h"

#include "json/fast_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/values.h"

namespace agent::json {
namespace {

using agent::testing::nested_arrays;

// Concatenates `piece` `times` times; zero or a negative count gives an empty string. It builds
// the input of 100,000 objects opened inside each other and never closed.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Json, CanonicalTextIsCompactAndSortedByName) {
  struct Case {
    std::string input;
    std::string want;
  };
  // Names sort by byte value, not alphabetically: "B" (0x42) comes before "z" (0x7A), and "é",
  // whose first UTF-8 byte is 0xC3, comes after it. The integers sit where precision would be
  // lost: 18446744073709551615 is 2^64-1, -9223372036854775808 is -2^63, and 9007199254740993 is
  // 2^53+1, which a double cannot hold.
  const Case cases[] = {
      {R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
      {R"( { "z" : { "y" : [ 3 , { "d" : null , "c" : true } ] } , "B" : false } )",
       R"({"B":false,"z":{"y":[3,{"c":true,"d":null}]}})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
      {R"({"x": {"k": 1, "k": {"deep": 2}}})", R"({"x":{"k":{"deep":2}}})"},
      {R"([18446744073709551615, -9223372036854775808, 9007199254740993, -1, 0, 1.5])",
       R"([18446744073709551615,-9223372036854775808,9007199254740993,-1,0,1.5])"},
      {R"([0.1, 1e300, -2.5e-7, 100.0])", R"([0.1,1e+300,-2.5e-07,100.0])"},
      {R"("é ✓ 😀")", R"("é ✓ 😀")"},
      {R"("\u00e9\ud83d\ude00")", R"("é😀")"},
      {R"("q\" b\\ s\/ \b\f\n\r\t \u0001 \u001f \u007f")",
       "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001 \\u001f \x7f\""},
      {R"({"é": 1, "z": 2, "a": 3})", R"({"a":3,"z":2,"é":1})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"null", "null"},
      {"\"\"", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Value> value = parse(c.input);
    // ASSERT rather than EXPECT, because the next line takes the value out of the result. A
    // failure here ends the whole test, so later cases do not run.
    ASSERT_TRUE(value.ok()) << value.error().chain();
    EXPECT_EQ(c.want, canonical_text(value.value()));
  }
}

TEST(Json, RefusesWhatIsNotExactlyOneValidValue) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
           "of input; expected '[', '{', or a literal"},
      {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid "
               "literal; last read: '{} x'; expected end of input"},
      {"1 2", "parse error at line 1, column 3: syntax error while parsing value - unexpected "
              "number literal; expected end of input"},
      {"\"\xff\"", "parse error at line 1, column 2: syntax error while parsing value - invalid "
                   "string: ill-formed UTF-8 byte; last read: '\"\xff'"},
      {"\"\xc3\"", "parse error at line 1, column 3: syntax error while parsing value - invalid "
                   "string: ill-formed UTF-8 byte; last read: '\"\xc3\"'"},
      {R"("\ud800")", "parse error at line 1, column 8: syntax error while parsing value - "
                      "invalid string: surrogate U+D800..U+DBFF must be followed by "
                      "U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {"[1e400]", "number overflow parsing '1e400'"},
      {nested_arrays(129), "nesting deeper than 128 levels"},
      {nested_arrays(100'000), "nesting deeper than 128 levels"},
      {std::string(100'000, '['), "nesting deeper than 128 levels"},
      {repeat("{\"a\":", 100'000), "nesting deeper than 128 levels"},
      {std::string(200, '[') + "\"", "nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    Result<Value> value = parse(c.input);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(c.want, value.error().chain());
    // Checking without building refuses in the same words.
    Result<void> checked = check(c.input);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(c.want, checked.error().chain());
  }
}

// The reader stops at a NUL byte as if the text ended there; the text after it still counts.
TEST(Json, ANulByteIsTextAfterTheValue) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {std::string("{\"total\":0,\"rows\":[]}\0{\"junk\":", 29),
       "parse error at line 1, column 22: syntax error while parsing value - unexpected NUL "
       "byte; expected end of input"},
      {std::string("\"abc\"\0xyz", 9),
       "parse error at line 1, column 6: syntax error while parsing value - unexpected NUL "
       "byte; expected end of input"},
      {std::string("{\"a\":1}\n \0", 10),
       "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL "
       "byte; expected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Value> value = parse(c.input);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(c.want, value.error().chain());
    std::string text;
    // The fast reader has to refuse the text as well; only the refusal is compared, not a message
    // or what was written to `text`.
    EXPECT_FALSE(fast_canonical_text(c.input, text));
  }
}

// One decision for every reader: a leading byte order mark is ignored, and what follows is read
// as if it were not there, the refusal of repeated envelope members included.
TEST(Json, ALeadingByteOrderMarkIsIgnoredByEveryReader) {
  const std::string bom = "\xEF\xBB\xBF";
  Result<Value> plain = parse(bom + R"({"b":1,"a":[2]})");
  ASSERT_TRUE(plain.ok()) << plain.error().chain();
  EXPECT_EQ(R"({"a":[2],"b":1})", canonical_text(plain.value()));
  std::string fast;
  ASSERT_TRUE(fast_canonical_text(bom + R"({"b":1,"a":[2]})", fast));
  EXPECT_EQ(R"({"a":[2],"b":1})", fast);

  static constexpr std::string_view kEnvelope[] = {"total", "rows"};
  for (const std::string text :
       {R"({"total":1,"total":2,"rows":[]})", R"({"rows":[],"total":1,"rows":[1]})"}) {
    SCOPED_TRACE(text);
    Result<Value> repeated = parse(bom + text, {.unique_top_level_members = kEnvelope});
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(parse(text, {.unique_top_level_members = kEnvelope}).error().chain(),
              repeated.error().chain());
    ListDocument document;
    EXPECT_EQ(ListRead::kDeclined, fast_read_list(bom + text, {"rows", "total", "id"}, document));
  }
  // Only one, and only at the start.
  EXPECT_FALSE(parse(bom + bom + "{}").ok());
  EXPECT_FALSE(parse("{}" + bom).ok());
}

// A secret-bearing text (a session answer) is never quoted in an error about it.
TEST(Json, ErrorsAboutASecretNeverQuoteIt) {
  const std::string secret = "S3ss10n-7f1c";
  const std::string texts[] = {
      "\"" + secret,                                    // unterminated
      "\"" + secret + "\" trailing",                    // text after the value
      "\"" + secret + "\\q\"",                          // a bad escape
      "\"" + secret + "\x01\"",                         // a control byte
      "\"" + secret + "\xff\"",                         // not UTF-8
      "\"" + secret + std::string("\"\0", 2) + secret,  // a NUL, then more
      secret,                                           // no string at all
      "{} " + secret,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Result<Value> quoted = parse(text);
    Result<Value> hidden = parse(text, {.unique_top_level_members = {}, .secret = true});
    ASSERT_FALSE(hidden.ok());
    EXPECT_EQ(std::string::npos, hidden.error().chain().find(secret.substr(2)))
        << hidden.error().chain();
    // The same description otherwise.
    ASSERT_FALSE(quoted.ok());
    EXPECT_EQ(quoted.error().chain().substr(0, 40), hidden.error().chain().substr(0, 40));
  }
}

TEST(Json, NestingUpToTheLimitIsAccepted) {
  // The depth check runs before a container is pushed: the 128th finds 127 open and passes, while
  // a 129th would find 128 and be refused.
  Result<Value> value = parse(nested_arrays(kMaxDepth));
  ASSERT_TRUE(value.ok()) << value.error().chain();
  EXPECT_EQ(nested_arrays(kMaxDepth), canonical_text(value.value()));

  // Arrays and objects share one limit: 127 arrays around one object make 128 levels, and one more
  // array around them makes 129.
  const std::string objects = std::string(kMaxDepth - 1, '[') + "{\"a\":1}" +
                              std::string(kMaxDepth - 1, ']');
  EXPECT_TRUE(parse(objects).ok());
  EXPECT_FALSE(parse("[" + objects + "]").ok());
}

TEST(Json, TopLevelDuplicatesAreRefusedOnlyWhenAsked) {
  const std::string text = R"({"total": 1, "rows": [{"id": 1, "id": 2}], "total": 2})";
  Result<Value> lenient = parse(text);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(R"({"rows":[{"id":2}],"total":2})", canonical_text(lenient.value()));

  const std::string_view envelope[] = {"total", "rows"};
  const ParseOptions strict{.unique_top_level_members = envelope};
  struct Case {
    std::string text;
    std::string want;  // the Error's text, or the canonical text of what was read
  };
  const Case cases[] = {
      {text, "duplicate field `total`"},
      {R"({"rows": [], "total": 0, "rows": []})", "duplicate field `rows`"},
      // Names are compared decoded.
      {R"({"rows": [], "r\u006fws": []})", "duplicate field `rows`"},
      // The first repeat in the text is the one named, whatever repeated before it.
      {R"({"x": 1, "x": 2, "rows": [], "total": 0, "total": 1, "rows": []})",
       "duplicate field `total`"},
      // So is the first problem of any kind.
      {R"({"x": 1, "x": 2, "rows": [], "rows": [] x)", "duplicate field `rows`"},
      {R"({"rows": [] x, "rows": []})", parse(R"({"rows": [] x)").error().chain()},
      // Other names, and names below the top level, keep their last value.
      {R"({"x": 1, "total": 0, "x": 2})", R"({"total":0,"x":2})"},
      {R"({"rows": [{"id": 1, "id": 2}], "total": 1})", R"({"rows":[{"id":2}],"total":1})"},
      {R"({"a": {"total": 1, "total": 2}})", R"({"a":{"total":2}})"},
      {R"([{"total": 1, "total": 2}])", R"([{"total":2}])"},
      {"\xEF\xBB\xBF"
       R"({"total": 1})",
       R"({"total":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> read = parse(c.text, strict);
    EXPECT_EQ(c.want, read.ok() ? canonical_text(read.value()) : read.error().chain());
    Result<void> checked = check(c.text, strict);
    EXPECT_EQ(read.ok() ? "" : c.want, checked.ok() ? "" : checked.error().chain());
  }
  // A byte-order mark does not hide a repeat.
  Result<Value> marked = parse("\xEF\xBB\xBF"
                               R"({"x": 1, "x": 2, "rows": [], "rows": []})",
                               strict);
  ASSERT_FALSE(marked.ok());
  EXPECT_EQ("duplicate field `rows`", marked.error().chain());
}

TEST(Json, CanonicalTextNeverFailsOnBytesBuiltByCode) {
  EXPECT_EQ("\"a\xef\xbf\xbd"
            "b\"",
            canonical_text(Value(std::string("a\xff"
                                             "b"))));
}

TEST(Json, AppendQuotedEscapesLikeCanonicalText) {
  const std::string samples[] = {
      "",
      "plain",
      "q\"b\\",
      std::string("nul\0x", 5),
      "\x01\x1f\x7f\b\f\n\r\t",
      "é ✓ 😀",
      "bad \xc3 utf8 \xff",
      "/slash/",
  };
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    std::string out = "prefix:";
    append_quoted(out, sample);
    EXPECT_EQ("prefix:" + canonical_text(Value(sample)), out);
  }
}

}  // namespace
}  // namespace agent::json
