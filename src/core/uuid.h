#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agent {

// A 128-bit UUID, bytes in the order of its text form.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Hyphenated lower case, 36 characters: the only form the agent writes.
  std::string to_string() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Accepts the simple (32 digits), hyphenated (36), braced (38) and "urn:uuid:" (45) forms, with
// hexadecimal digits in either case. Anything else, surrounding blanks included, is an Error
// saying what is wrong and where.
Result<Uuid> parse_uuid(std::string_view text);

// The version 4 (random) UUID with the RFC 4122 variant made of 16 random bytes, six bits of
// which the version and variant overwrite. The caller brings the bytes from a cryptographic
// source (identity::make_random_uuid), so this module needs nothing from the OS.
Uuid make_uuid_v4(const std::array<uint8_t, 16>& random);

}  // namespace agent
