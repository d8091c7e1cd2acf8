#include "collectors/batch_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::collectors {
namespace {

TEST(BatchBudget, AppendTakesRecordsInOrderUntilABoundIsPassed) {
  struct Case {
    BatchLimits limits;
    std::vector<std::string> payloads;
    size_t taken;
    std::string failure;  // empty: all taken
  };
  const Case cases[] = {
      {{.records = 2, .payload_bytes = 100}, {"[1]", "[22]"}, 2, ""},
      {{.records = 2, .payload_bytes = 100},
       {"[1]", "[22]", "[3]"},
       2,
       "Collected records exceed the batch limit of 2 records"},
      {{.records = 10, .payload_bytes = 7}, {"[1]", "[22]"}, 2, ""},
      {{.records = 10, .payload_bytes = 7},
       {"[1]", "[22]", "1"},
       2,
       "Collected records exceed the batch limit of 7 bytes of payload text"},
      {{.records = 0, .payload_bytes = 7},
       {"1"},
       0,
       "Collected records exceed the batch limit of 0 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure + " after " + std::to_string(c.payloads.size()));
    BatchBudget budget(c.limits);
    ingest::RecordList records;
    std::string failure;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      Result<void> taken = budget.append(records, {std::to_string(i), "node", c.payloads[i]});
      if (taken.ok()) continue;
      failure = taken.error().chain();
      break;
    }
    EXPECT_EQ(c.failure, failure);
    ASSERT_EQ(c.taken, records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(std::to_string(i), records[i].source_record_id);
      EXPECT_EQ("node", records[i].record_type);
      EXPECT_EQ(c.payloads[i], records[i].payload_json);
    }
    if (failure.empty()) {
      EXPECT_EQ(c.limits.records - records.size(), budget.records_left());
    }
  }
}

}  // namespace
}  // namespace agent::collectors
