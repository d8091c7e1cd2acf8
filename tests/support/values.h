#pragma once

// Made-up inputs that several tests build the same way.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/uuid.h"

namespace agent::testing {

// A fixed identifier built from bytes. Its text form is the UUID module's business, so
// expected bodies splice in whatever to_string() writes.
inline Uuid fixed_uuid(uint8_t seed) {
  Uuid id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(seed + i * 17);
  return id;
}

// `depth` empty arrays, one inside the other: "[[[]]]" for 3.
inline std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

}  // namespace agent::testing
