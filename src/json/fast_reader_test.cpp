#include "json/fast_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/output_buffer.h"
#include "json/string_scan.h"
#include "support/list_reference.h"
#include "support/values.h"

namespace agent::json {
namespace {

// What the full reader says about `text`: its canonical text, or nothing when it refuses it.
std::optional<std::string> reference(std::string_view text) {
  Result<Value> parsed = parse(text);
  if (!parsed.ok()) return std::nullopt;
  return canonical_text(parsed.value());
}

using agent::testing::nested_arrays;

TEST(FastReader, AgreesWithTheFullReaderOnTrickyDocuments) {
  struct Case {
    std::string input;
    bool fast;  // whether the fast reader is expected to take it rather than decline
  };
  const Case cases[] = {
      {"-0", true},
      {"-0.0", true},
      {"[1.0, 1e2, 1E2, 1e-2, 0.1, 2.5e-7, 1e300, -1.5E+3]", true},
      {"1E400", false},
      {"-1e400", false},
      {"1e-400", true},
      {"-1e-400", true},
      {"5e-324", true},
      {"123456789012345678901234567890", true},
      {"-123456789012345678901234567890", true},
      {"-9223372036854775808", true},
      {"-9223372036854775809", true},
      {"9223372036854775807", true},
      {"18446744073709551615", true},
      {"18446744073709551616", true},
      {"[0, -1, 17, 9007199254740993]", true},
      // Integers around the eighteen digits that are written as they stand without being read.
      {"[-0, 999999999999999999, -999999999999999999, 1000000000000000000, -1000000000000000000]",
       true},
      {R"({"a": -0, "b": [-0], "c": 0})", true},
      {"[-01]", false},
      {"01", false},
      {"[01]", false},
      {R"({"a":00})", false},
      // An integer's digits followed by what makes it another number, in and out of containers.
      {R"([12E1, 3e0, 7.25, 0, 10])", true},
      {R"({"n":12E1,"m":0})", true},
      {"12E1", true},
      // Names with and without escapes, the colon right after them or apart.
      {R"({"a\u0062" : 1, "\/":2, "c"
:3})",
       true},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"-", false},
      {R"("q\" b\\ s\/ \b\f\n\r\t \u0001 \u001f \u007f \u0000")", true},
      {"\"raw \x7f del\"", true},
      {R"("\u00e9\ud83d\ude00 \uD83D\uDE00")", true},
      {"\"é ✓ 😀\"", true},
      // PHP's default encoding: escaped slashes and \u escapes of every non-ASCII character,
      // in either case of hex digit, among plain runs and raw UTF-8.
      {R"("https:\/\/a.example\/x\/y.png" )", true},
      {R"("S\u00e3o Paulo \u0141ukasz M\u00FCller \u6771\u4eac \ud83d\udce6")", true},
      {R"("\u0022\u005c\u002f\u0008\u000c\u000A\u000d\u0009\u0001\u001F\u007f\u0020")", true},
      {"\"mixed é\\u00e9\\/ ✓ \\\" \\n end\"", true},
      {R"({"n\u00e4me": 1, "name": 2, "n\u00e4me": 3, "\/": 4, "/": 5})", true},
      // One level whose objects change shape: an order kept from the object before must
      // be checked, not trusted.
      {R"([{"b": 1, "a": 2}, {"d": 1, "c": 2}, {"a": 1, "a": 2}, {"c": 1, "a": 2, "b": 3},
          {"y": 1, "x": 2, "z": 3}, {"b": 0, "b": 1, "a": 2}, {"b": 1, "a": 2}])",
       true},
      // More shapes at one level than orders are remembered, coming round again.
      {R"([{"b": 1, "a": 2}, {"d": 1, "c": 2}, {"f": 1, "e": 2}, {"h": 1, "g": 2}, {"j": 1, "i": 2},
          {"b": 1, "a": 2}, {"d": 1, "c": 2, "e": 0}, {"e": 0, "d": 1, "c": 2}, {"j": 1, "i": 2},
          {"b": 1, "b": 2}, {"y": {"b": 1, "a": 2}, "x": {"a": 1, "a": 2}}])",
       true},
      {R"("\ud83d")", false},
      {R"("\ude00")", false},
      {R"("\ud83d\u0041")", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {"\"tab\there\"", false},
      {"\"nl\nhere\"", false},
      {"\"bad \xff byte\"", false},
      {"\"overlong \xc0\xaf\"", false},
      {"\"surrogate \xed\xa0\x80\"", false},
      {"\"too big \xf4\x90\x80\x80\"", false},
      {"\"cut \xe2\x9c\"", false},
      {"\"unterminated", false},
      {R"({"b": 1, "a": 2, "b": 3})", true},
      {R"({"x": {"k": 1, "k": {"deep": 2, "deep": [3]}}, "x": {"k": 0}})", true},
      {R"({"k\u0041": 1, "kA": 2, "k\n": 3, "é": 4, "e": 5, "": 6})", true},
      {R"({"a": {}, "b": [], "c": [{}, [], [[]]], "d": ""})", true},
      // Names alike in their first eight bytes, and names that differ only past a NUL.
      {R"({"abcdefghZ": 1, "abcdefghA": 2, "abcdefgh": 3, "abcdefg": 4, "abcdefghA": 5})", true},
      {R"({"a\u0000": 1, "a": 2, "a\u0000b": 3, "": 4, "a": 5})", true},
      {R"({"a": 1, "b": {"d": 1, "c": [{"f": 1, "e": 2}]}, "a": {"y": 1, "x": 2}})", true},
      {"{}", true},
      {"[]", true},
      {" \t\r\n [ 1 , 2 ] \n", true},
      {"null", true},
      {"true", true},
      {"false", true},
      {"nul", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1: 2}", false},
      {"[1] x", false},
      {"[1] [2]", false},
      {"", false},
      {"   ", false},
      {"\xef\xbb\xbf[1]", true},  // a byte-order mark: ignored, as by the full reader
      {"\xef\xbb\xbf\xef\xbb\xbf[1]", false},
      {nested_arrays(128), true},
      {nested_arrays(129), false},
      {"[" + nested_arrays(127) + "," + nested_arrays(127) + "]", true},
      {std::string(100000, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    const std::optional<std::string> want = reference(c.input);
    std::string got;
    const bool taken = fast_canonical_text(c.input, got);
    EXPECT_EQ(c.fast, taken);
    if (taken) {
      ASSERT_TRUE(want.has_value()) << "taken by the fast reader, refused by the full one";
      EXPECT_EQ(*want, got);
    }
  }
}

// A double the full reader reads, it reads whatever its size: one that underflows is rounded as
// that reader rounds it (to zero or the nearest subnormal), and one that overflows is refused by
// both. In each place a number can stand, the fast reader writes what the full reader writes.
TEST(FastReader, ReadsEveryNumberTheFullReaderReads) {
  const std::string numbers[] = {
      "1e-400",
      "-1e-400",
      "5e-325",
      "-5e-325",
      "2.4703282292062327e-324",  // just under half the least subnormal: zero
      "2.4703282292062328e-324",  // just over it: the least subnormal
      "5e-324",
      "1.5e-323",
      "2.2250738585072011e-308",
      "0.0000000000000000000000000000001e-300",
      "123456789012345678901234567890e-450",
      "1e-99999999999999999999",
      "-0.0e-400",
      "0e-400",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "1e400",
      "-1e400",
      "1e99999999999999999999",
      "1" + std::string(400, '0'),
  };
  const ListShape snipeit{"rows", "total", "id"};
  const ListShape vcenter{"", "", "vm"};
  for (const std::string& number : numbers) {
    SCOPED_TRACE(number.substr(0, 40));
    const std::string documents[] = {number, "[" + number + "]",
                                     R"({"b":)" + number + R"(,"a":[)" + number + "]}"};
    for (const std::string& document : documents) {
      SCOPED_TRACE(document.substr(0, 80));
      const std::optional<std::string> want = reference(document);
      std::string got;
      EXPECT_EQ(want.has_value(), fast_canonical_text(document, got));
      if (want) {
        EXPECT_EQ(*want, got);
      }
    }
    const std::pair<std::string, ListShape> pages[] = {
        {R"({"total":)" + number + R"(,"rows":[{"id":1}]})", snipeit},
        {R"({"total":1,"rows":[)" + number + R"(,{"id":1},{"id":2}]})", snipeit},
        {R"({"rows":[{"b":)" + number + R"(,"a":1,"id":)" + number + "}],\"total\":1}", snipeit},
        {"[" + number + R"(,{"vm":)" + number + "}]", vcenter},
    };
    for (const auto& [page, shape] : pages) {
      SCOPED_TRACE(page.substr(0, 80));
      const Result<ListDocument> want = testing::tree_read_list(page, shape);
      ListDocument got;
      const ListRead read = fast_read_list(page, shape, got);
      EXPECT_EQ(want.ok() ? ListRead::kDone : ListRead::kDeclined, read);
      if (read == ListRead::kDone) {
        EXPECT_EQ(testing::describe(want), testing::describe(got));
      }
    }
  }
}

// The exact canonical texts of what servers send escaped: an escape the writer would not use
// comes out as the character itself; those it uses stay as they are.
TEST(FastReader, WritesEscapedStringsInTheCanonicalForm) {
  struct Case {
    std::string input;
    std::string text;
  };
  const Case cases[] = {
      {R"("https:\/\/snipeit.example\/uploads\/a.jpg")",
       R"("https://snipeit.example/uploads/a.jpg")"},
      {R"("S\u00e3o \u00C3 \u0141 \u6771\u4eac")", "\"São Ã Ł 東京\""},
      {R"("\ud83d\udce6 \uD83D\uDE00")", "\"📦 😀\""},
      {R"("\u0022 \u005c \u002F \" \\ \/")", R"("\" \\ / \" \\ /")"},
      {R"("\u0008\u000c\u000a\u000D\u0009 \b\f\n\r\t")", R"("\b\f\n\r\t \b\f\n\r\t")"},
      {R"("\u0000\u0001\u001F\u007f")", "\"\\u0000\\u0001\\u001f\x7f\""},
      {R"({"z\/": "\u00e9", "a": "x\/y"})", R"({"a":"x/y","z/":"é"})"},
      {R"({"n\u00e4me": 1, "name": 2})", "{\"name\":2,\"näme\":1}"},
      {"\"plain é then \\/ and é\"", "\"plain é then / and é\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string got;
    ASSERT_TRUE(fast_canonical_text(c.input, got));
    EXPECT_EQ(c.text, got);
  }
}

// The copy that stands for memcpy where the C library's is slow: every length it is given (more
// than 16 bytes), from every alignment, and not a byte beyond.
TEST(FastReader, CopiesBlocksOfEveryLengthExactly) {
  std::string from(700, '\0');
  for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('a' + i % 26);
  for (size_t count = 17; count <= 600; ++count) {
    for (size_t offset = 0; offset < 16; offset += 5) {
      std::string to(count + 32, '#');
      copy_blocks(to.data() + 8, from.data() + offset, count);
      ASSERT_EQ(std::string(8, '#') + from.substr(offset, count) + std::string(24, '#'), to)
          << count << " bytes from offset " << offset;
    }
  }
}

// The reader's pieces state what they need of their callers as assertions, which the trees that
// run the tests keep live: a call that breaks one ends the process there, not in a byte gone
// astray later.
TEST(FastReaderDeathTest, BrokenPreconditionsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    std::function<void()> misuse;
    std::string want;
  };
  const std::string from(64, 'a');
  const Case cases[] = {
      {"blocks of sixteen bytes",
       [&] {
         std::string to(64, '#');
         copy_blocks(to.data(), from.data(), 16);
       },
       "a shorter run is copied by copy_short"},
      {"the escape of a character written as itself",
       [] {
         char escaped[6];
         (void)canonical_escape('a', escaped);
       },
       "a character written as itself"},
      {"a buffer truncated past its end",
       [] {
         OutputBuffer buffer;
         buffer.append("ab");
         buffer.truncate(3);
       },
       "truncated past the end"},
      {"more committed than the room asked for",
       [] {
         OutputBuffer buffer;
         (void)buffer.room(4);
         buffer.commit(size_t{1} << 20);
       },
       "committed past the room"},
      {"room asked for in a list that is full",
       [] {
         std::vector<ListItem> items(2);
         grow_items(items, 2, 100);
       },
       "a full list takes no more elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), c.want);
  }
}

// Every kind of byte that ends a plain run, at every position of a run longer than the widest
// step the reader takes at once.
TEST(FastReader, FindsTheEndOfLongPlainRunsAtEveryPosition) {
  // What follows the run: nothing but the closing quote, an escape, multi-byte characters,
  // DEL (plain), a control character and bytes that are not UTF-8.
  const std::string pieces[] = {"", "\\n", "é", "😀", "\x7f", "\x01", "\xff", "\xc3"};
  int taken = 0;
  for (const std::string& piece : pieces) {
    for (size_t before = 0; before <= 140; ++before) {
      for (const std::string& after : {std::string(), std::string(37, 'b')}) {
        const std::string input = "[\"" + std::string(before, 'a') + piece + after + "\"]";
        SCOPED_TRACE(input);
        const std::optional<std::string> want = reference(input);
        std::string got;
        const bool fast = fast_canonical_text(input, got);
        EXPECT_EQ(want.has_value(), fast);
        if (fast) {
          ++taken;
          ASSERT_TRUE(want.has_value());
          EXPECT_EQ(*want, got);
        }
      }
    }
  }
  EXPECT_GT(taken, 300);
}

// Random documents built from a small alphabet of awkward pieces, then mangled a little so that
// invalid ones turn up as well.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string out;
    value(out, 0);
    if (pick(8) == 0) mangle(out);
    return out;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  void space(std::string& out) {
    static const char* kSpaces[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    out += kSpaces[pick(7)];
  }

  void string(std::string& out) {
    static const char* kPieces[] = {
        "a",       "b",       "id",      "name",    "é",
        "✓",       "😀",       "\\\"",    "\\\\",    "\\/",
        "\\b",     "\\f",     "\\n",     "\\r",     "\\t",
        "\\u0000", "\\u001f", "\\u0041", "\\u00e9", "\\ud83d\\ude00",
        "\x7f",    " ",       "Z",       "~",
    };
    out += '"';
    const size_t pieces = pick(5);
    for (size_t i = 0; i < pieces; ++i) out += kPieces[pick(std::size(kPieces))];
    out += '"';
  }

  void value(std::string& out, int depth) {
    static const char* kScalars[] = {
        "0",
        "-0",
        "1",
        "-1",
        "42",
        "1.0",
        "-0.0",
        "0.1",
        "1e2",
        "1E-2",
        "3.14159",
        "2.5e+10",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "true",
        "false",
        "null",
        "1e308",
        "4.9e-324",
    };
    space(out);
    const size_t kind = depth > 6 ? pick(3) : pick(6);
    if (kind == 0) {
      out += kScalars[pick(std::size(kScalars))];
    } else if (kind == 1 || kind == 2) {
      string(out);
    } else if (kind == 3) {
      out += '[';
      const size_t n = pick(5);
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        value(out, depth + 1);
      }
      space(out);
      out += ']';
    } else {
      out += '{';
      const size_t n = pick(6);
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        space(out);
        string(out);
        space(out);
        out += ':';
        value(out, depth + 1);
      }
      space(out);
      out += '}';
    }
    space(out);
  }

  void mangle(std::string& out) {
    if (out.empty()) return;
    static const char kBytes[] = {'"',    '\\',   ',',    ':', '[', ']', '{', '}', '\x01',
                                  '\xff', '\xc3', '\xed', '0', 'e', '-', '.', 'u'};
    const size_t at = pick(out.size());
    switch (pick(3)) {
      case 0: out[at] = kBytes[pick(std::size(kBytes))]; break;
      case 1: out.erase(at, 1); break;
      default: out.insert(at, 1, kBytes[pick(std::size(kBytes))]);
    }
  }

  std::mt19937 random_;
};

TEST(FastReader, AgreesWithTheFullReaderOnRandomDocuments) {
  Generator generator(20240611);
  int taken = 0;
  int refused = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string input = generator.document();
    SCOPED_TRACE(input);
    const std::optional<std::string> want = reference(input);
    std::string got;
    if (fast_canonical_text(input, got)) {
      ++taken;
      ASSERT_TRUE(want.has_value()) << "taken by the fast reader, refused by the full one";
      ASSERT_EQ(*want, got);
    } else if (!want.has_value()) {
      ++refused;
    }
  }
  // The comparison means something only if both kinds of document turned up in numbers.
  EXPECT_GT(taken, 3000);
  EXPECT_GT(refused, 200);
}

// The list reader must give exactly the texts and picked members that reading the whole
// document with the full reader gives.
TEST(FastReader, ReadsListsLikeTheFullReader) {
  struct Case {
    std::string input;
    ListShape shape;
    bool fast;
  };
  const ListShape snipeit{"rows", "total", "id"};
  const ListShape vcenter{"", "", "vm"};
  const Case cases[] = {
      {R"({"total": 2, "rows": [{"id": 7, "b": 1, "a": 2}, {"id": "8"}], "x": 1, "x": 2})", snipeit,
       true},
      {R"({"rows": [{"id": 1, "id": 2}, 3, [4], {"n": {"id": 9}}], "total": -0})", snipeit, true},
      {R"({"total": 1, "rows": [], "total": 1})", snipeit, false},
      {R"({"total": 1, "rows": [], "r\u006fws": []})", snipeit, false},
      {R"({"total": 1.5, "rows": {"a": 1}})", snipeit, true},
      {R"([1, 2])", snipeit, true},
      {R"([{"vm": "vm-1", "name": "a"}, {"vm": "vm-\u0032"}, {"vm": 3}, {}])", vcenter, true},
      {R"({"vm": "x"})", vcenter, true},
      {R"([{"vm": "vm-\u0031\/\u00e9", "name": "\u00e9"}, {"v\u006d": "\ud83d\udce6"}])", vcenter,
       true},
      {R"({"rows": [{"\u0069d": 5, "name": "a\/b"}], "tot\u0061l": 1})", snipeit, true},
      // Unsorted items, each sorted straight into its own text: repeats, nesting, an empty
      // one, a member longer than a short copy, and a shape seen again.
      {R"({"rows": [{"b": "x", "a": 1, "b": 2, "id": 3}, {"z": {"y": 1, "x": [{"d": 1, "c": 2}]},)"
       R"( "a": ")" +
           std::string(40, 'a') + R"("}, {}, {"b": 1, "a": 2}, {"b": 3, "a": 4}], "total": 5})",
       snipeit, true},
      // The key member named after the level's name buffer has had to grow.
      {R"({"rows": [{")" + std::string(300, 'n') + R"(": 1, ")" + std::string(200, 'm') +
           R"(": 2, "id": 5}], "total": 1})",
       snipeit, true},
      // Elements matched against the names of the one before: the same names, then one cut
      // short, one longer, the same names in another order or escaped, fewer and more of them,
      // a repeat, a different object at a place that held one, a name past 16 bytes, and the
      // last element's names within 16 bytes of the end of the text.
      {R"({"total":9,"rows":[{"id":1,"b":{"y":1,"x":2},"a":"p"},{"id":2,"b":{"y":3,"x":4},"a":"q"},)"
       R"({"id":3,"bb":{"x":5,"y":6},"a":"r"},{"id":4,"b":{"x":7},"a":"s"},{"a":"t","b":[1],"id":5},)"
       R"({"id":6,"b":{"y":1,"x":2},"a":"u"},{"id":7},{"id":8,"b":1,"a":2,"c":3,"a":4},)"
       R"({"id":9,"b":{"y":{"z":1,"w":2},"x":{"q":1}},"a":"v","a_name_longer_than_16":1},)"
       R"({"id":10,"b":{"y":{"z":1,"w":2},"x":{"q":1}},"a":"v","a_name_longer_than_16":2},)"
       R"({"id":11,"b":2,"a":1},{"id":12,"b":2,"a":1}]})",
       snipeit, true},
      {R"([{"b":1,"a":2,"\u0063":3},{"b":1,"a":2},{"b":1,"a":2,"c":3},{"b":1,"a":2}])", vcenter,
       true},
      {R"([{"vm":1,"b":2},{"vm":1,"b":2},{"vm":1,"b":3}, {"vm" :1, "b": 4},{"vm":1,"b":5}])",
       vcenter, true},
      {R"([{"vm": "a"}] 1)", vcenter, false},
      {"[" + nested_arrays(128) + "]", vcenter, false},
      {"[" + nested_arrays(127) + "]", vcenter, true},
      {R"({"rows": [)" + nested_arrays(127) + "]}", snipeit, false},
      {R"({"rows": [)" + nested_arrays(126) + "]}", snipeit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 80));
    ListDocument got;
    const bool taken = fast_read_list(c.input, c.shape, got) == ListRead::kDone;
    EXPECT_EQ(c.fast, taken);
    if (!taken) continue;
    Result<Value> full = parse(c.input);
    ASSERT_TRUE(full.ok());
    const Value* list = &full.value();
    if (!c.shape.list_member.empty()) {
      EXPECT_EQ(list->is_object(), got.root == Kind::kObject);
      if (!list->is_object()) continue;
      const std::string list_member(c.shape.list_member);
      const std::string count_member(c.shape.count_member);
      ASSERT_TRUE(list->contains(list_member));
      const Value* count = list->contains(count_member) ? &(*list)[count_member] : nullptr;
      // "-0", which the full reader keeps as a signed zero, is zero: not negative.
      const bool zero = count && count->is_number_integer() && count->get<int64_t>() == 0;
      if (count && (count->is_number_unsigned() || zero)) {
        EXPECT_EQ(Kind::kUnsigned, got.count.kind);
        EXPECT_EQ(zero ? 0 : count->get<uint64_t>(), got.count.unsigned_value);
      } else {
        EXPECT_NE(Kind::kUnsigned, got.count.kind);
      }
      list = &(*list)[list_member];
    }
    if (!list->is_array()) {
      EXPECT_NE(Kind::kArray, got.list.kind);
      continue;
    }
    EXPECT_EQ(Kind::kArray, got.list.kind);
    ASSERT_EQ(list->size(), got.items.size());
    for (size_t i = 0; i < got.items.size(); ++i) {
      const Value& element = (*list)[i];
      EXPECT_EQ(canonical_text(element), got.items[i].text);
      const std::string key(c.shape.key_member);
      if (!element.is_object() || !element.contains(key)) {
        EXPECT_EQ(Kind::kMissing, got.items[i].key.kind);
        continue;
      }
      const Value& picked = element[key];
      EXPECT_EQ(picked.is_string(), got.items[i].key.kind == Kind::kString);
      if (picked.is_string()) {
        EXPECT_EQ(picked.get<std::string>(), got.items[i].key.string_value());
      }
      EXPECT_EQ(picked.is_number_unsigned(), got.items[i].key.kind == Kind::kUnsigned);
      if (picked.is_number_unsigned()) {
        EXPECT_EQ(picked.get<uint64_t>(), got.items[i].key.unsigned_value);
      }
    }
  }
}

}  // namespace
}  // namespace agent::json
