// The lab's quick batch scan against its full reader: whatever the scan settles, the full reader
// must read the same way; whatever it leaves, read_batch still answers as the full reader does.
#include "batch_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lab {
namespace {

// `scanned` may be true only where `batch` is, because the scan says yes to nothing but complete
// batches.
struct Case {
  std::string body;
  bool scanned;  // settled by the quick scan
  bool batch;    // what read_batch answers
  // Compared only when `batch` is true, so the refused bodies carry a 0 that is never looked at.
  uint64_t records;
};

// Both arguments are pasted in as raw text, which lets a case pass broken JSON. `extra` lands
// before `records` and has to bring its own leading comma.
std::string batch_with(const std::string& records, const std::string& extra = "") {
  return R"({"agentId":"a-1","tenantId":"t","sourceType":"SnipeIT","sourceInstance":"default",)"
         R"("schemaVersion":1,"collectedAt":"2024-01-01T00:00:00+00:00")" + extra +
         R"(,"records":)" + records + "}";
}

TEST(BatchReader, QuickScanAgreesWithTheFullReader) {
  const std::string record =
      R"({"sourceRecordId":"1","recordType":"hardware","payload":{"a":[1,-2,3.5,true,false,null],)"
      R"("b":{"c":"d\"e\\f\/g\b\f\n\r\tA\u00e9"},"name":"caf\u00e9 \u20ac","x":""}})";
  // The expected count is that of the direct elements of `records`: `[record,record,1,[2,[3]],{}]`
  // is 5, and 300 nested arrays are a single record.
  const std::vector<Case> cases = {
      {batch_with("[]"), true, true, 0},
      {batch_with("[" + record + "]"), true, true, 1},
      {batch_with("[" + record + "," + record + ",1,[2,[3]],{}]"), true, true, 5},
      {" \n\t" + batch_with("[ 1 , 2 ]") + " \r\n", true, true, 2},
      {batch_with(R"(["plain ASCII and UTF-8: é € 😀 \u0041"])"), true, true, 1},
      {batch_with("[0,-0,0.5,-12.25,18446744073709551616]"), true, true, 5},
      // Settled only by the full reader: it reads these the same, or refuses them.
      {batch_with("[1e3,2E-2]"), false, true, 2},
      {batch_with(R"(["\ud83d\ude00"])"), false, true, 1},
      {batch_with("[1]", R"(,"source\u0054ype":"Other")"), false, true, 1},
      {R"({"sourceType":"Snipe\u0049T","records":[1]})", false, true, 1},
      {batch_with("[1e999]"), false, false, 0},
      {batch_with(R"(["\ud83d"])"), false, false, 0},
      {batch_with(std::string(300, '[') + std::string(300, ']')), false, true, 1},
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
  // Each reader fills its own fresh BatchFacts, so a value left behind by one cannot make another
  // look right.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    BatchFacts scanned;
    EXPECT_EQ(c.scanned, scan_batch(c.body, scanned));
    BatchFacts full;
    const bool full_batch = read_batch_fully(c.body, full);
    EXPECT_EQ(c.batch, full_batch);
    // After a false from the scan its facts mean nothing, so the two sets are compared only for
    // settled bodies.
    if (c.scanned) {
      EXPECT_TRUE(full_batch);
      EXPECT_EQ(full.agent_id, scanned.agent_id);
      EXPECT_EQ(full.source_type, scanned.source_type);
      EXPECT_EQ(full.source_instance, scanned.source_instance);
      EXPECT_EQ(full.records, scanned.records);
    }
    // The public entry point must give the expected answer for every row, including those the scan
    // left open.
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

}  // namespace
}  // namespace lab
