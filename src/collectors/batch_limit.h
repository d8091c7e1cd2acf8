#pragma once

#include <cstddef>

#include "core/result.h"
#include "ingest/record.h"

namespace agent::collectors {

// What one collector may gather for one batch. A source decides how much it sends (a Snipe-IT
// server can claim 4294967295 assets and keep filling pages, a cluster can have thousands of
// nodes), and every record is held until the batch is sent: without a bound one server could
// take all of the machine's memory. Past either bound the collector fails and nothing is sent.
struct BatchLimits {
  size_t records = 1'000'000;
  size_t payload_bytes = size_t{1} << 30;  // 1 GiB of canonical payload text
};

// Counts the records of one collect call against the limits.
class BatchBudget {
 public:
  explicit BatchBudget(const BatchLimits& limits) : limits_(limits) {}

  // Counts `record` and appends it to `records`, the one way a record joins the batch. Once
  // past a bound the record is not appended, and the collector fails with:
  //   "Collected records exceed the batch limit of 1000000 records"
  //   "Collected records exceed the batch limit of 1073741824 bytes of payload text"
  Result<void> append(ingest::RecordList& records, ingest::CollectedRecord record);

  // How many more records fit. A list answer is read only that far (read_listing): one element
  // more and the collector fails with too_many_records().
  size_t records_left() const {
    return records_ >= limits_.records ? 0 : limits_.records - records_;
  }

  // The failure append() gives once past the record bound.
  Error too_many_records() const;

 private:
  BatchLimits limits_;
  size_t records_ = 0;
  size_t payload_bytes_ = 0;
};

}  // namespace agent::collectors
