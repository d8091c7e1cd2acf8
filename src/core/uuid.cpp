#include "core/uuid.h"

#include <cstdio>
#include <vector>

#include "core/text.h"

namespace agent {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr size_t kSimpleLength = 32;
constexpr size_t kHyphenatedLength = 36;
constexpr size_t kBracedLength = 38;
constexpr size_t kUrnLength = 45;

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The text as code points, so that lengths and positions in messages count characters the way a
// reader of the file does, whatever bytes a stray non-ASCII character takes. A malformed byte
// becomes a value past U+10FFFF carrying the byte, so it can still be named.
constexpr char32_t kRawByte = 0x110000;

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const text::CodePoint point = text::decode_utf8(text, at);
    out.push_back(point.valid ? point.value : kRawByte + static_cast<uint8_t>(text[at]));
    at += point.length;
  }
  return out;
}

// A character as a message shows it: visible ASCII in backticks, everything else (blanks other
// than the space, controls, byte-order marks, non-ASCII) by its code point or byte value.
std::string describe(char32_t c) {
  char buffer[32];
  if (c >= kRawByte) {
    std::snprintf(buffer, sizeof buffer, "byte 0x%02X", static_cast<unsigned>(c - kRawByte));
  } else if (c >= 0x20 && c < 0x7F) {
    std::snprintf(buffer, sizeof buffer, "`%c`", static_cast<char>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  }
  return buffer;
}

Error bad_character(std::string_view expected, char32_t found, size_t index) {
  return Error("invalid character: expected " + std::string(expected) + " at position " +
               std::to_string(index + 1) + ", found " + describe(found));
}

// Reads the 32 hexadecimal digits that start at `first`; in the hyphenated layout (8-4-4-4-12)
// a hyphen is required at each group boundary and nowhere else.
Result<Uuid> read_digits(const std::vector<char32_t>& chars, size_t first, bool hyphenated) {
  const size_t width = hyphenated ? kHyphenatedLength : kSimpleLength;
  Uuid uuid;
  size_t digit = 0;
  for (size_t offset = 0; offset < width; ++offset) {
    const size_t index = first + offset;
    const char32_t c = chars[index];
    if (hyphenated && (offset == 8 || offset == 13 || offset == 18 || offset == 23)) {
      if (c != '-') return bad_character("`-`", c, index);
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) return bad_character("a hexadecimal digit", c, index);
    uuid.bytes[digit / 2] = static_cast<uint8_t>(uuid.bytes[digit / 2] << 4 | value);
    ++digit;
  }
  return uuid;
}

bool starts_with(const std::vector<char32_t>& chars, std::string_view prefix) {
  if (chars.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (chars[i] != static_cast<char32_t>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kHyphenatedLength);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

Result<Uuid> parse_uuid(std::string_view text) {
  const std::vector<char32_t> chars = code_points(text);
  const size_t length = chars.size();
  // The first character picks the braced and URN forms, so a wrong length there is reported
  // against the form the text evidently meant.
  if (starts_with(chars, kUrnPrefix)) {
    if (length != kUrnLength) {
      return Error("invalid length: expected 45 characters for the `urn:uuid:` form, found " +
                   std::to_string(length));
    }
    return read_digits(chars, kUrnPrefix.size(), true);
  }
  if (length > 0 && chars[0] == '{') {
    if (length != kBracedLength) {
      return Error("invalid length: expected 38 characters for the braced form, found " +
                   std::to_string(length));
    }
    if (chars[length - 1] != '}') return bad_character("`}`", chars[length - 1], length - 1);
    return read_digits(chars, 1, true);
  }
  if (length == kSimpleLength) return read_digits(chars, 0, false);
  if (length == kHyphenatedLength) return read_digits(chars, 0, true);
  return Error(
      "invalid length: expected 32 characters (simple), 36 (hyphenated), 38 (braced) or 45 "
      "(`urn:uuid:`), found " +
      std::to_string(length));
}

Uuid make_uuid_v4(const std::array<uint8_t, 16>& random) {
  Uuid uuid{random};
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

}  // namespace agent
