// The lab's quick batch reader against its full reader: whatever the quick one settles, the full
// reader must read the same way; whatever it leaves, read_batch still answers as the full reader
// does.
#include "batch_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace lab {
namespace {

struct Case {
  std::string body;
  bool scanned;  // settled by the quick reader
  bool batch;    // what read_batch answers
  // Compared only when `batch` is true, so the refused bodies carry a 0 that is never looked at.
  uint64_t records;
};

std::string batch_with(const std::string& records, const std::string& extra = "") {
  return R"({"agentId":"a-1","tenantId":"t","sourceType":"SnipeIT","sourceInstance":"default",)"
         R"("schemaVersion":1,"collectedAt":"2024-01-01T00:00:00+00:00")" +
         extra + R"(,"records":)" + records + "}";
}

TEST(BatchReader, QuickScanAgreesWithTheFullReader) {
  const std::string record =
      R"({"sourceRecordId":"1","recordType":"hardware","payload":{"a":[1,-2,3.5,true,false,null],)"
      R"("b":{"c":"d\"e\\f\/g\b\f\n\r\tA\u00e9"},"name":"caf\u00e9 \u20ac","x":""}})";
  const std::vector<Case> cases = {
      {batch_with("[]"), true, true, 0},
      {batch_with("[" + record + "]"), true, true, 1},
      {batch_with("[" + record + "," + record + ",1,[2,[3]],{}]"), true, true, 5},
      {" \n\t" + batch_with("[ 1 , 2 ]") + " \r\n", true, true, 2},
      {batch_with(R"(["plain ASCII and UTF-8: é € 😀 \u0041"])"), true, true, 1},
      {batch_with("[0,-0,0.5,-12.25,18446744073709551615,-9223372036854775808]"), true, true, 6},
      {batch_with("[1e3,2E-2,1e-999]"), true, true, 3},
      {batch_with(R"(["\ud83d\ude00"])"), true, true, 1},
      {batch_with("[1]", R"(,"source\u0054ype":"Other")"), true, true, 1},
      {R"({"sourceType":"Snipe\u0049T","records":[1]})", true, true, 1},
      {batch_with(std::string(300, '[') + std::string(300, ']')), true, true, 1},
      // The batch's object is one of the 512 levels a body may nest, its records array another.
      {batch_with(std::string(511, '[') + std::string(511, ']')), true, true, 1},
      // Settled only by the full reader: it reads these the same, or refuses them.
      {batch_with("[18446744073709551616,-9223372036854775809]"), false, true, 2},
      {"\xEF\xBB\xBF" + batch_with("[1]"), false, true, 1},
      {batch_with("[1]") + std::string(1, '\0'), false, true, 1},
      {batch_with("[1e999]"), false, false, 0},
      {batch_with(R"(["\ud83d"])"), false, false, 0},
      {batch_with(R"(["\ude00"])"), false, false, 0},
      {batch_with(std::string(512, '[') + std::string(512, ']')), false, false, 0},
      // Not batches, or not JSON at all.
      {batch_with("[]", R"(,"records":[1])"), false, false, 0},
      {R"({"records":[1,2]})", false, false, 0},
      {R"({"sourceType":"","records":[1,2]})", false, false, 0},
      {R"({"sourceType":7,"records":[1]})", false, false, 0},
      {R"([{"sourceType":"SnipeIT","records":[1]}])", false, false, 0},
      {batch_with("[1,]"), false, false, 0},
      {batch_with("[01]"), false, false, 0},
      {batch_with("[-]"), false, false, 0},
      {batch_with("[1.]"), false, false, 0},
      {batch_with("[tru]"), false, false, 0},
      {batch_with(R"(["a\x"])"), false, false, 0},
      {batch_with(R"(["a\u12G4"])"), false, false, 0},
      {batch_with("[\"tab\there\"]"), false, false, 0},
      {batch_with("[\"\xC3\"]"), false, false, 0},
      {batch_with("[\"\xC0\x80\"]"), false, false, 0},
      {batch_with("[\"\xED\xA0\x80\"]"), false, false, 0},
      {batch_with("[\"\xF4\x90\x80\x80\"]"), false, false, 0},
      {batch_with("[1]") + "x", false, false, 0},
      {batch_with("[1]").substr(0, 40), false, false, 0},
      {"", false, false, 0},
      {"{", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    BatchFacts scanned;
    EXPECT_EQ(c.scanned, scan_batch(c.body, scanned));
    BatchFacts full;
    const bool full_batch = read_batch_fully(c.body, full);
    EXPECT_EQ(c.batch, full_batch);
    if (c.scanned) {
      EXPECT_TRUE(full_batch);
      EXPECT_EQ(full.agent_id, scanned.agent_id);
      EXPECT_EQ(full.source_type, scanned.source_type);
      EXPECT_EQ(full.source_instance, scanned.source_instance);
      EXPECT_EQ(full.records, scanned.records);
    }
    BatchFacts read;
    EXPECT_EQ(c.batch, read_batch(c.body, read));
    if (c.batch) {
      EXPECT_EQ(c.records, read.records);
    }
  }
}

// A later string replaces an earlier one, so `sourceType` ends as SnipeIT and `agentId` as y. The
// later `sourceInstance` is the number 7, which is not a string and leaves "one" standing. The
// single empty array inside `records` counts as one record.
TEST(BatchReader, KeepsTheLastOfRepeatedTopLevelStrings) {
  const std::string body =
      R"({"sourceType":"A","sourceInstance":"one","agentId":"x","records":[[]],)"
      R"("sourceType":"SnipeIT","sourceInstance":7,"agentId":"y"})";
  BatchFacts scanned;
  // ASSERT ends the test here on failure, since the facts checked below would be meaningless.
  ASSERT_TRUE(scan_batch(body, scanned));
  BatchFacts full;
  ASSERT_TRUE(read_batch_fully(body, full));
  for (const BatchFacts* facts : {&scanned, &full}) {
    EXPECT_EQ("SnipeIT", facts->source_type);
    EXPECT_EQ("one", facts->source_instance);
    EXPECT_EQ("y", facts->agent_id);
    EXPECT_EQ(1u, facts->records);
  }
}

// Bodies a few edits away from batches, many not JSON: the quick reader may leave any of
// them to the full reader, but whatever it settles the full reader reads the same way.
TEST(BatchReader, QuickReaderSettlesNothingTheFullReaderReadsOtherwise) {
  const std::vector<std::string> seeds = {
      batch_with(R"([{"a":[1,-2.5e3,true,false,null],"b":"c\u00e9\"\\"},[],"x\ud83d\ude00"])"),
      R"({"sourceType":"S","records":[1],"agentId":"x","sourceInstance":"i"})",
  };
  constexpr std::string_view kBytes =
      "{}[]\",:\\/0123456789-+.eEtrufalsn \t\n\xC3\xA9\xED\xA0\x80\xFF";
  std::mt19937 random(2024);
  int settled = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string body = seeds[i % seeds.size()];
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      const size_t at = random() % body.size();
      const char byte = random() % 8 == 0 ? '\0' : kBytes[random() % kBytes.size()];
      switch (random() % 3) {
        case 0: body[at] = byte; break;
        case 1: body.insert(at, 1, byte); break;
        default: body.erase(at, 1); break;
      }
    }
    BatchFacts scanned;
    if (!scan_batch(body, scanned)) continue;
    ++settled;
    SCOPED_TRACE(body);
    BatchFacts full;
    ASSERT_TRUE(read_batch_fully(body, full));
    EXPECT_EQ(full.agent_id, scanned.agent_id);
    EXPECT_EQ(full.source_type, scanned.source_type);
    EXPECT_EQ(full.source_instance, scanned.source_instance);
    EXPECT_EQ(full.records, scanned.records);
  }
  // Enough of them stay batches for the comparison to mean something.
  EXPECT_GT(settled, 1000);
}

}  // namespace
}  // namespace lab
