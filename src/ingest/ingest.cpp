#include "ingest/ingest.h"

#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "http/post.h"
#include "http/url.h"
#include "platform/platform.h"

namespace agent::ingest {

namespace {

// Everything but the payloads costs about this much per record beyond its two strings.
constexpr size_t kRecordOverhead = 64;
constexpr size_t kEnvelopeOverhead = 256;
// Freed payloads are handed back to the system in steps of about this much, so that the records
// and the body are never both resident in full (the allocator keeps small freed blocks itself).
constexpr size_t kReleaseStep = size_t{16} << 20;

// Writes the body in one buffer sized up front. With `release` each record's payload text is
// freed as soon as it has been copied, so the records and the body are never both held in full.
template <typename Records>
std::string write_batch(const Uuid& agent_id, const Uuid& tenant_id, std::string_view source_type,
                        std::string_view source_instance, std::string_view collected_at,
                        Records& records, bool release) {
  size_t size = kEnvelopeOverhead + source_type.size() + source_instance.size() +
                collected_at.size();
  for (const CollectedRecord& record : records) {
    size += kRecordOverhead + record.source_record_id.size() + record.record_type.size() +
            record.payload_json.size();
  }
  std::string body;
  body.reserve(size);
  body += "{\"agentId\":\"";
  body += agent_id.to_string();
  body += "\",\"tenantId\":\"";
  body += tenant_id.to_string();
  body += "\",\"sourceType\":";
  json::append_quoted(body, source_type);
  body += ",\"sourceInstance\":";
  json::append_quoted(body, source_instance);
  body += ",\"schemaVersion\":1,\"collectedAt\":";
  json::append_quoted(body, collected_at);
  body += ",\"records\":[";
  bool first = true;
  size_t released = 0;
  for (auto& record : records) {
    if (!first) body += ',';
    first = false;
    body += "{\"sourceRecordId\":";
    json::append_quoted(body, record.source_record_id);
    body += ",\"recordType\":";
    json::append_quoted(body, record.record_type);
    body += ",\"payload\":";
    body += record.payload_json.empty() ? std::string_view("null")
                                        : std::string_view(record.payload_json);
    body += '}';
    if constexpr (!std::is_const_v<Records>) {
      if (release) {
        released += record.payload_json.capacity();
        std::string().swap(record.payload_json);
        if (released >= kReleaseStep) {
          platform::release_free_memory();
          released = 0;
        }
      }
    }
  }
  body += "]}";
  return body;
}

}  // namespace

std::string batch_body(const Uuid& agent_id, const Uuid& tenant_id, std::string_view source_type,
                       std::string_view source_instance, std::string_view collected_at,
                       const RecordList& records) {
  return write_batch(agent_id, tenant_id, source_type, source_instance, collected_at, records,
                     false);
}

Acknowledgement read_acknowledgement(const json::Value& body) {
  Acknowledgement ack;
  if (!body.is_object()) return ack;
  if (auto it = body.find("batchId"); it != body.end() && it->is_string()) {
    ack.batch_id = it->get_ref<const std::string&>();
  }
  if (auto it = body.find("status"); it != body.end() && it->is_string()) {
    ack.status = it->get_ref<const std::string&>();
  }
  if (auto it = body.find("normalisedCount"); it != body.end()) {
    // The reader stores every non-negative integer as unsigned; a signed one can only come
    // from a value built by code.
    if (it->is_number_unsigned()) {
      ack.normalised_count = it->get<uint64_t>();
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
      ack.normalised_count = static_cast<uint64_t>(it->get<int64_t>());
    }
  }
  return ack;
}

Result<void> send_batch(http::HttpClient& client, std::string_view endpoint, const Uuid& agent_id,
                        const Uuid& tenant_id, std::string_view source_type,
                        std::string_view source_instance, RecordList records) {
  const std::string collected_at = rfc3339_utc(platform::utc_now_nanos());
  std::string url;
  url.reserve(endpoint.size() + 10);
  url += endpoint;
  url += "/v1/ingest";
  const http::PostContexts contexts{"Failed to send ingest batch to " + http::redact_url(url),
                                    "Ingest rejected by API"};
  std::string body = write_batch(agent_id, tenant_id, source_type, source_instance, collected_at,
                                 records, true);
  RecordList().swap(records);

  Result<http::Response> response = http::post_json(client, std::move(url), std::move(body),
                                                    contexts, http::AnswerBody::kKeep);
  if (!response.ok()) return std::move(response.error());

  Acknowledgement ack;
  {
    // An unreadable acknowledgement (not JSON, or a body that could not be read in full) is as
    // good as an empty one: the batch was accepted.
    Result<json::Value> parsed = json::parse(response.value().body);
    std::string().swap(response.value().body);
    if (parsed.ok()) ack = read_acknowledgement(parsed.value());
  }
  // Both texts are the API's own: escaped, they cannot end the line or forge another.
  log::info(log::kIngest, "Ingest accepted: batchId=" + text::escape_controls(ack.batch_id) +
                              " status=" + text::escape_controls(ack.status) +
                              " records=" + std::to_string(ack.normalised_count));
  return {};
}

}  // namespace agent::ingest
