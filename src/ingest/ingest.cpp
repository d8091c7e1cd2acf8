#include "ingest/ingest.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/rfc3339.h"
#include "core/text.h"
#include "http/post.h"
#include "http/url.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace agent::ingest {

namespace {

// The batch body exactly as it goes on the wire, written piece by piece from the records as
// the connection takes it, so a batch is never held twice (once as records, once as text).
// The pieces: the envelope up to the records' array, then per record the members before its
// payload (with the previous record's closing brace and the comma in front), the payload text
// itself straight from the record, and the closing of the last record and the envelope.
class BatchSource final : public http::BodySource {
 public:
  BatchSource(const Uuid& agent_id, const Uuid& tenant_id, std::string_view source_type,
              std::string_view source_instance, std::string_view collected_at,
              const RecordList& records)
      : records_(records) {
    head_ += "{\"agentId\":\"";
    head_ += agent_id.to_string();
    head_ += "\",\"tenantId\":\"";
    head_ += tenant_id.to_string();
    head_ += "\",\"sourceType\":";
    json::append_quoted(head_, source_type);
    head_ += ",\"sourceInstance\":";
    json::append_quoted(head_, source_instance);
    head_ += ",\"schemaVersion\":1,\"collectedAt\":";
    json::append_quoted(head_, collected_at);
    head_ += ",\"records\":[";
    tail_ = records.empty() ? "]}" : "}]}";
    size_ = head_.size() + tail_.size();
    for (size_t i = 0; i < records_.size(); ++i) {
      write_prefix(i);
      size_ += prefix_.size() + payload_of(i).size();
    }
    rewind();
  }

  uint64_t size() const override { return size_; }

  void rewind() override {
    next_ = 0;
    in_payload_ = false;
    piece_ = head_;
  }

  size_t read(char* buffer, size_t capacity) override {
    size_t written = 0;
    while (written < capacity) {
      if (piece_.empty() && !advance()) break;
      const size_t take = std::min(capacity - written, piece_.size());
      std::memcpy(buffer + written, piece_.data(), take);
      piece_.remove_prefix(take);
      written += take;
    }
    return written;
  }

 private:
  // An empty payload, which no collector should produce, is written as null so the body stays
  // valid JSON.
  std::string_view payload_of(size_t i) const {
    const std::string_view payload = records_[i].payload_json;
    return payload.empty() ? std::string_view("null") : payload;
  }

  void write_prefix(size_t i) {
    prefix_.clear();
    if (i > 0) prefix_ += "},";
    prefix_ += "{\"sourceRecordId\":";
    json::append_quoted(prefix_, records_[i].source_record_id);
    prefix_ += ",\"recordType\":";
    json::append_quoted(prefix_, records_[i].record_type);
    prefix_ += ",\"payload\":";
  }

  // The piece after the one just used up; false past the end of the body.
  bool advance() {
    if (in_payload_) {
      in_payload_ = false;
      piece_ = payload_of(next_);
      ++next_;
      return true;
    }
    if (next_ < records_.size()) {
      write_prefix(next_);
      piece_ = prefix_;
      in_payload_ = true;
      return true;
    }
    if (next_ == records_.size()) {
      piece_ = tail_;
      ++next_;
      return true;
    }
    return false;
  }

  const RecordList& records_;
  std::string head_;
  std::string_view tail_;
  std::string prefix_;
  uint64_t size_ = 0;
  size_t next_ = 0;  // the record whose prefix (or, in_payload_, payload) comes next
  bool in_payload_ = false;
  std::string_view piece_;  // what is left of the piece being copied
};

}  // namespace

std::string batch_body(const Uuid& agent_id, const Uuid& tenant_id, std::string_view source_type,
                       std::string_view source_instance, std::string_view collected_at,
                       const RecordList& records) {
  BatchSource source(agent_id, tenant_id, source_type, source_instance, collected_at, records);
  std::string body(static_cast<size_t>(source.size()), '\0');
  body.resize(source.read(body.data(), body.size()));
  return body;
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
  // An answer too broken to judge counts as no answer: the batch was not sent.
  const std::string unsent = "Failed to send ingest batch to " + http::redact_url(url);
  const http::SendContexts contexts{.unreachable = unsent,
                                    .rejected = "Ingest rejected by API",
                                    .unreadable = unsent};
  Result<http::Response> response = [&] {
    BatchSource body(agent_id, tenant_id, source_type, source_instance, collected_at, records);
    return http::post_json(client, std::move(url), body, contexts,
                           http::BodyPolicy::best_effort(http::kMaxAnswerBytes));
  }();
  // The records were the body: once it is sent, their memory goes back to the system before
  // the next source is collected.
  RecordList().swap(records);
  platform::release_free_memory();
  if (!response.ok()) return std::move(response.error());

  Acknowledgement ack;
  {
    // An unreadable acknowledgement (not JSON, a body that could not be read in full, or one
    // longer than an acknowledgement is) is as good as an empty one: the batch was accepted.
    Result<json::Value> parsed = json::parse(response->body);
    std::string().swap(response->body);
    if (parsed.ok()) ack = read_acknowledgement(parsed.value());
  }
  // Both texts are the API's own: escaped, they cannot end the line or forge another.
  log::info(log::kIngest, "Ingest accepted: batchId=" + text::escape_controls(ack.batch_id) +
                              " status=" + text::escape_controls(ack.status) +
                              " records=" + std::to_string(ack.normalised_count));
  return {};
}

}  // namespace agent::ingest
