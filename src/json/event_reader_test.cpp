#include "json/event_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "json/text_arena.h"
#include "support/list_reference.h"
#include "support/values.h"

namespace agent::json {
namespace {

using agent::testing::describe;
using agent::testing::nested_arrays;
using agent::testing::tree_read_list;

const ListShape kSnipeit{"rows", "total", "id"};
const ListShape kProxmox{"data", "", "vmid"};
const ListShape kVcenter{"", "", "vm"};

// Documents of every kind the readers must agree on, valid and not: the canonical text of each
// and its reading as each list answer must be exactly what the full reader's tree gives.
const std::string kDocuments[] = {
    R"({"total": 2, "rows": [{"id": 7, "b": 1, "a": 2}, {"id": "8"}], "x": 1, "x": 2})",
    R"({"rows": [{"id": 1, "id": 2}, 3, [4], {"n": {"id": 9}}, "s", null, true], "total": -0})",
    R"({"rows": [{"id": -0}, {"id": -3}, {"id": 1.5}, {"id": [1]}, {"id": {"id": 1}}, {"id": null},)"
    R"( {"id": 18446744073709551615}, {"id": 18446744073709551616}, {"id": "x\u00e9"}]})",
    R"({"total": 1, "rows": [], "total": 1})",
    R"({"total": 1, "rows": [], "r\u006fws": []})",
    R"({"data": 1, "data": 2})",
    R"({"total": 1.5, "rows": {"a": 1}})",
    R"({"total": "7", "rows": "none", "data": [{"vmid": 100, "b": {"d": 1, "c": 2}}]})",
    R"({"total": {"n": 1}, "rows": [[{"id": 3}], {"b": [{"z": 1, "y": 2}], "a": {"id": 4}}]})",
    R"({"x": [[1, 2], [3]], "rows": [1], "y": [[4], {"rows": [5]}]})",
    R"({"rows": [1, 2], "x": [[3, 4], [5]], "total": 3})",
    R"([1, 2, {"vm": "vm-1", "name": "a"}, {"vm": "vm-\u0032"}, {"vm": 3}, {}, []])",
    R"([[{"vm": 1}], {"v\u006d": "\ud83d\udce6"}])",
    R"({"vm": "x"})",
    R"("text")",
    R"(-0)",
    R"(null)",
    R"([])",
    R"({})",
    // Members out of order, repeated, escaped, alike in their first bytes, at every level.
    R"({"rows": [{"b": "x", "a": 1, "b": 2, "id": 3}, {"z": {"y": 1, "x": [{"d": 1, "c": 2}]}},)"
    R"( {"a\u0000": 1, "a": 2, "a\u0000b": 3, "": 4, "a": 5}, {"k\u0041": 1, "kA": 2, "k\n": 3,)"
    R"( "\u00e9": 4, "e": 5}, {"abcdefghZ": 1, "abcdefghA": 2, "abcdefgh": 3, "abcdefghA": 5}]})",
    R"({"x": {"k": 1, "k": {"deep": 2, "deep": [3]}}, "x": {"k": 0}, "a": {}, "b": [[], {}]})",
    // Strings the writer escapes, and escapes it does not use.
    R"(["q\" b\\ s\/ \b\f\n\r\t \u0001 \u001f \u007f \u0000", "\u00e9\ud83d\ude00", "é ✓"])",
    "[\"raw \x7f del\", \"\\/\"]",
    // Numbers of every form, those past a double's range among them.
    R"([0, -0, 1.0, -0.0, 1e2, 1E-2, 2.5e+10, 1e-400, -1e-400, 5e-325, 5e-324, 1.5e-323,)"
    R"( 18446744073709551616, -9223372036854775809, 123456789012345678901234567890, 12E1])",
    R"({"total": 1e-400, "rows": [1e-400, {"id": 1e-400, "a": -1e-400}]})",
    R"([1e400])",
    R"({"total": 1, "rows": [{"id": 1}, -1e400]})",
    // A byte-order mark, white space, and what follows a value.
    "\xef\xbb\xbf{\"rows\": [1]}",
    " \t\r\n { \"rows\" : [ 1 , { \"id\" : 2 } ] } \n",
    "{\"rows\": [1]} x",
    std::string("{\"rows\": [1]}\0", 14),
    "{\"rows\": [1, \"\xff\"]}",
    R"({"rows": [1,]})",
    R"({"rows": [1)",
    "",
    // Nesting at the limit and past it.
    nested_arrays(128),
    nested_arrays(129),
    R"({"rows": [)" + nested_arrays(126) + "]}",
    R"({"rows": [)" + nested_arrays(127) + "]}",
};

TEST(EventReader, WritesTheCanonicalTextOfTheFullReader) {
  for (const std::string& text : kDocuments) {
    SCOPED_TRACE(text.substr(0, 80));
    Result<Value> tree = parse(text);
    Result<std::string> got = full_canonical_text(text);
    ASSERT_EQ(tree.ok(), got.ok());
    if (tree.ok()) {
      EXPECT_EQ(canonical_text(tree.value()), got.value());
    } else {
      EXPECT_EQ(tree.error().chain(), got.error().chain());
    }
  }
}

TEST(EventReader, ReadsListsAsTheFullReadersTreeHasThem) {
  for (const ListShape& shape : {kSnipeit, kProxmox, kVcenter}) {
    SCOPED_TRACE(shape.list_member);
    for (const std::string& text : kDocuments) {
      SCOPED_TRACE(text.substr(0, 80));
      EXPECT_EQ(describe(tree_read_list(text, shape)), describe(full_read_list(text, shape)));
    }
  }
}

// A list longer than the caller can take comes back as too long, its texts' room given back,
// whatever its elements are; a list that fits is read whole, into the caller's arena.
TEST(EventReader, StopsAtTheElementPastTheMostTheCallerTakes) {
  struct Case {
    std::string text;
    size_t max_items;
    std::string read;
  };
  const Case cases[] = {
      {R"({"total": 3, "rows": [{"id": 1}, [2], 3]})", 2, "too long\n"},
      {R"({"total": 3, "rows": [{"id": 1}, [2], 3]})", 3,
       "root 7\nlist 8\ncount 4 3\nitem 4 1 {\"id\":1}\nitem 0 [2]\nitem 0 3\n"},
      {R"({"rows": [1, 2], "total": 1})", 0, "too long\n"},
      {R"({"rows": [], "total": 1})", 0, "root 7\nlist 8\ncount 4 1\n"},
      // The verdict on the whole text comes first.
      {R"({"rows": [1, 2, 3], "total": 1, "total": 2})", 1, "error: duplicate field `total`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextArena arena(64);
    const std::string before = arena.copy("kept").str();
    const TextArena::Mark mark = arena.mark();
    const ListShape shape{"rows", "total", "id", c.max_items, &arena};
    Result<ListDocument> read = full_read_list(c.text, shape);
    EXPECT_EQ(c.read, describe(read));
    if (!read.ok() || read->too_long) {
      // Nothing was left taken: the next text goes where the first element's went.
      EXPECT_EQ(mark.used, arena.mark().used);
    }
  }
}

}  // namespace
}  // namespace agent::json
