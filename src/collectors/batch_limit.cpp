#include "collectors/batch_limit.h"

#include <string>
#include <utility>

namespace agent::collectors {

Result<void> BatchBudget::append(ingest::RecordList& records, ingest::CollectedRecord record) {
  if (++records_ > limits_.records) return too_many_records();
  payload_bytes_ += record.payload_json.size();
  if (payload_bytes_ > limits_.payload_bytes) {
    return Error("Collected records exceed the batch limit of " +
                 std::to_string(limits_.payload_bytes) + " bytes of payload text");
  }
  records.push_back(std::move(record));
  return {};
}

Error BatchBudget::too_many_records() const {
  return Error("Collected records exceed the batch limit of " + std::to_string(limits_.records) +
               " records");
}

}  // namespace agent::collectors
