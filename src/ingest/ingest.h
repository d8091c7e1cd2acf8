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

// The batch body exactly as it goes on the wire (compact, members in wire order). The records'
// payload texts are copied in as they are (an empty one, which no collector should produce, is
// written as null so the body stays valid JSON).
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

// One POST of one batch to endpoint + "/v1/ingest"; logs the acceptance line. The body is
// written from the records while it is sent (never built whole), and the records are freed
// before returning, so the call holds about one batch's worth of memory at its peak. Failures:
// "Failed to send ingest batch to {url}" with the client's error behind it, or "Ingest rejected
// by API" with the status error behind it (any status of 400 and above, or a 3xx: only a 307 or
// 308 is followed, which sends the batch again; the error page is not read).
Result<void> send_batch(http::HttpClient& client, std::string_view endpoint, const Uuid& agent_id,
                        const Uuid& tenant_id, std::string_view source_type,
                        std::string_view source_instance, RecordList records);

}  // namespace agent::ingest
