#include "collectors/batch_limit.h"

#include <string>
#include <utility>

namespace agent::collectors {

Result<void> BatchBudget::append(ingest::RecordList& records, ingest::CollectedRecord record) {
  if (Result<void> room = add(record.payload_json.size()); !room.ok()) return room;
  records.push_back(std::move(record));
  return {};
}

Result<void> BatchBudget::add(size_t payload_bytes) {
  if (++records_ > limits_.records) return too_many_records();
  payload_bytes_ += payload_bytes;
  if (payload_bytes_ > limits_.payload_bytes) {
    return Error("Collected records exceed the batch limit of " +
                 std::to_string(limits_.payload_bytes) + " bytes of payload text");
  }
  return {};
}

Error BatchBudget::too_many_records() const {
  return Error("Collected records exceed the batch limit of " + std::to_string(limits_.records) +
               " records");
}

}  // namespace agent::collectors
