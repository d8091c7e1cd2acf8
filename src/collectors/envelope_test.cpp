#include "collectors/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/text_arena.h"
#include "support/list_reference.h"

namespace agent::collectors {
namespace {

using agent::testing::describe;
using agent::testing::tree_read_list;

// Every collector's answers, poisoned by numbers past a double's range or by what the fast
// reader declines, are read exactly as the full reader's tree has them: the Snipe-IT pages, the
// Proxmox VE lists, the vCenter machine lists and, whole, its machine details.
TEST(Envelope, ReadsEveryCollectorsAnswersAsTheTreeHasThem) {
  struct Case {
    std::string body;
    json::ListShape shape;
  };
  const json::ListShape snipeit{"rows", "total", "id", 3};
  const json::ListShape proxmox{"data", "", "vmid"};
  const json::ListShape vcenter{"", "", "vm"};
  const Case cases[] = {
      {R"({"total":1e-400,"rows":[1e-400,{"id":7,"b":5e-325,"a":-1e-400}]})", snipeit},
      {R"({"total":2,"rows":[{"id":1e-400},{"id":-0},{"id":"9"}]})", snipeit},
      {R"({"total":4,"rows":[1e-400,2,3,4]})", snipeit},
      {R"({"total":1,"rows":[1e400]})", snipeit},
      {R"({"total":1,"rows":[],"total":1e-400})", snipeit},
      {R"({"data":[{"vmid":100,"maxmem":1e-400,"name":"a"},{"vmid":1e-400}]})", proxmox},
      {R"({"data":[{"vmid":100,"cpu":2.4703282292062328e-324}],"data":[]})", proxmox},
      {R"({"data":{"vmid":1e-400}})", proxmox},
      {R"([{"vm":"vm-1","memory_size_MiB":1e-400},{"vm":"vm-2","cpu":-5e-325}])", vcenter},
      {R"([{"vm":"vm-1"},-1e400])", vcenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(describe(tree_read_list(c.body, c.shape)), describe(read_list(c.body, c.shape)));
  }
  const std::string details[] = {
      R"({"name":"a","memory":{"size_MiB":1e-400},"cpu":{"count":5e-325,"cores":-1e-400}})",
      R"({"disks":{"2000":{"capacity":1e-400},"16000":{"capacity":1}},"name":"\u00e9\/"})",
      R"({"memory":1e400})",
      R"({"name":"a"} x)",
  };
  for (const std::string& detail : details) {
    SCOPED_TRACE(detail);
    Result<json::Value> tree = json::parse(detail);
    Result<std::string> read = read_canonical(detail);
    ASSERT_EQ(tree.ok(), read.ok());
    EXPECT_EQ(tree.ok() ? json::canonical_text(tree.value()) : tree.error().chain(),
              read.ok() ? read.value() : read.error().chain());
  }
}

constexpr ListForm kPage{"rows", "total", "id"};
constexpr ListForm kData{"data", "", "vmid"};
constexpr ListForm kBare{"", "", "vm"};

std::string json_error(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  return parsed.ok() ? "(parsed)" : parsed.error().chain();
}

TEST(ReadListing, NamesTheFirstThingItsFormDoesNotFindFromTheOutsideIn) {
  struct Case {
    ListForm form;
    std::string body, want;
  };
  const std::string count_range = "invalid value for `total`: expected an integer from 0 to "
                                  "4294967295";
  const Case cases[] = {
      {kPage, R"([1])", "invalid type: expected an object with `total` and `rows`"},
      {kPage, R"({"status":"error","messages":"Unauthorized."})", "missing field `total`"},
      {kPage, R"({"rows":{}})", "missing field `total`"},
      {kPage, R"({"total":-1,"rows":{}})", count_range},
      {kPage, R"({"total":"3","rows":[]})", count_range},
      {kPage, R"({"total":4294967296,"rows":[]})", count_range},
      {kPage, R"({"total":1})", "missing field `rows`"},
      {kPage, R"({"total":1,"rows":null})", "invalid type for `rows`: expected an array"},
      {kPage, R"({"total":1,"total":1,"rows":[]})", "duplicate field `total`"},
      {kPage, R"({"total":0,"rows":[]} x)", json_error(R"({"total":0,"rows":[]} x)")},
      {kData, R"("text")", "invalid type: expected an object with `data`"},
      {kData, R"({"errors":{"vmid":"bad"}})", "missing field `data`"},
      {kData, R"({"data":null})", "invalid type for `data`: expected an array"},
      {kData, R"({"data":[],"data":[]})", "duplicate field `data`"},
      {kBare, R"({"value":[]})", "invalid type: expected an array"},
      {kBare, R"(null)", "invalid type: expected an array"},
      {kBare, "", json_error("")},
  };
  const BatchBudget budget(BatchLimits{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Result<Listing> read = read_listing(c.body, c.form, budget);
    ASSERT_TRUE(read.ok()) << read.error().chain();
    ASSERT_TRUE(read->unusable.has_value());
    EXPECT_EQ(c.want, read->unusable->chain());
    EXPECT_TRUE(read->items.empty());
  }
}

TEST(ReadListing, GivesEachElementsTextAndKeyAndTheCount) {
  struct Case {
    ListForm form;
    std::string body;
    uint32_t count;
  };
  const Case cases[] = {
      {kPage, R"({"rows":[{"id":3,"b":1,"a":2},{"id":"x"},[1]],"total":4294967295})", 4294967295},
      {kPage, R"({"total":-0,"rows":[{"id":3,"b":1,"a":2},{"id":"x"},[1]]})", 0},
      {{"data", "", "id"}, R"({"data":[{"id":3,"b":1,"a":2},{"id":"x"},[1]]})", 0},
      {{"", "", "id"}, R"([{"id":3,"b":1,"a":2},{"id":"x"},[1]])", 0},
  };
  const BatchBudget budget(BatchLimits{.records = 3, .payload_bytes = 1000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    json::TextArena texts;
    ListForm form = c.form;
    form.arena = &texts;
    Result<Listing> read = read_listing(c.body, form, budget);
    ASSERT_TRUE(read.ok()) << read.error().chain();
    ASSERT_FALSE(read->unusable.has_value()) << read->unusable->chain();
    EXPECT_EQ(c.count, read->count);
    ASSERT_EQ(3u, read->items.size());
    EXPECT_EQ(R"({"a":2,"b":1,"id":3})", read->items[0].text);
    EXPECT_EQ(json::Kind::kUnsigned, read->items[0].key.kind);
    EXPECT_EQ(3u, read->items[0].key.unsigned_value);
    EXPECT_EQ(R"({"id":"x"})", read->items[1].text);
    EXPECT_EQ(json::Kind::kString, read->items[1].key.kind);
    EXPECT_EQ("x", read->items[1].key.string_value());
    EXPECT_EQ("[1]", read->items[2].text);
    EXPECT_EQ(json::Kind::kMissing, read->items[2].key.kind);
  }
}

TEST(ReadListing, ALongerListThanTheBatchHasRoomForFailsWithTheBatchLimit) {
  struct Case {
    ListForm form;
    std::string body;
    size_t appended, held;
    bool fits;
  };
  const Case cases[] = {
      {kPage, R"({"total":4,"rows":[1,2,3,4]})", 0, 0, false},
      {kPage, R"({"total":3,"rows":[1,2,3]})", 0, 0, true},
      {kPage, R"({"total":3,"rows":[1,2,3]})", 1, 0, false},
      {kPage, R"({"total":3,"rows":[1,2]})", 1, 0, true},
      {kBare, R"([1,2])", 1, 1, false},
      {kBare, R"([1])", 1, 1, true},
      {kBare, R"([])", 3, 0, true},
      // Past the room nothing else counts: what is missing, and what follows.
      {kPage, R"({"rows":[1,2,3,4]})", 0, 0, false},
      {kData, R"({"data":[1,2,3,4],"data":)", 0, 0, false},
      {kBare, R"([1,2,3,4 x)", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " after " + std::to_string(c.appended) + " appended, " +
                 std::to_string(c.held) + " held");
    BatchBudget budget(BatchLimits{.records = 3, .payload_bytes = 1000});
    ingest::RecordList records;
    for (size_t i = 0; i < c.appended; ++i) {
      ASSERT_TRUE(budget.append(records, {"id", "type", "{}"}).ok());
    }
    Result<Listing> read = read_listing(c.body, c.form, budget, c.held);
    if (c.fits) {
      ASSERT_TRUE(read.ok()) << read.error().chain();
      EXPECT_FALSE(read->unusable.has_value());
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ("Collected records exceed the batch limit of 3 records", read.error().chain());
  }
}

}  // namespace
}  // namespace agent::collectors
