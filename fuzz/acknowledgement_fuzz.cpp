// Ingest acknowledgements: any body the API returns is read with its fall-backs, never fails,
// and what is read is the body's own text or the fall-back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "ingest/ingest.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  agent::Result<agent::json::Value> body = agent::json::parse(text);
  if (!body.ok()) return 0;
  const agent::ingest::Acknowledgement ack = agent::ingest::read_acknowledgement(body.value());
  FUZZ_CHECK(!ack.batch_id.empty() || (body->is_object() && body->contains("batchId")),
             "an empty batch id only comes from the body");
  FUZZ_CHECK(!ack.status.empty() || (body->is_object() && body->contains("status")),
             "an empty status only comes from the body");
  return 0;
}
