#pragma once

#include <cstdint>
#include <string>

namespace lab {

// What the lab reads from an ingest batch, without building the whole document in memory.
struct BatchFacts {
  std::string agent_id;
  std::string source_type;
  std::string source_instance;
  uint64_t records = 0;
};

// Reads a batch body; false when it is not JSON or lacks a member a batch must have (exactly one
// top-level `records` and a non-empty `sourceType`). The quick reader answers for the batches the
// agent sends; whatever it does not settle is read by the full reader.
bool read_batch(const std::string& body, BatchFacts& facts);

// The quick reader alone (simdjson): true only when the body is valid JSON and a complete batch,
// with its facts in `facts`. False settles nothing: simdjson refuses a few texts that the full
// reader takes (integers beyond 64 bits, a leading byte order mark, a NUL after the value), so
// the full reader then decides.
bool scan_batch(const std::string& body, BatchFacts& facts);

// The full reader alone (nlohmann's event parser): the last word on every body.
bool read_batch_fully(const std::string& body, BatchFacts& facts);

}  // namespace lab
