#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/uuid.h"
#include "http/http_client.h"
#include "ingest/record.h"
#include "json/json.h"

namespace agent::ingest {

// RFC 3339 UTC text with the shortest of 0, 3, 6 or 9 fraction digits that is exact, and the
// offset "+00:00".
std::string rfc3339_utc(int64_t nanos_since_epoch);

// The batch body exactly as it goes on the wire (compact, members in wire order). The records'
// payload texts are copied in as they are.
std::string batch_body(const Uuid& agent_id, const Uuid& tenant_id, std::string_view source_type,
                       std::string_view source_instance, std::string_view collected_at,
                       const RecordList& records);

struct Acknowledgement {
  std::string batch_id = "?";
  std::string status = "?";
  uint64_t normalised_count = 0;
};

// Reads the acknowledgement with its fall-backs; never fails.
Acknowledgement read_acknowledgement(const json::Value& body);

// One POST of one batch to endpoint + "/v1/ingest"; logs the acceptance line.
Result<void> send_batch(http::HttpClient& client, std::string_view endpoint, const Uuid& agent_id,
                        const Uuid& tenant_id, std::string_view source_type,
                        std::string_view source_instance, RecordList records);

}  // namespace agent::ingest
