#include "core/text.h"

#include <cstdint>

namespace agent::text {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

CodePoint decode_utf8(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  // The lead byte gives the length, its payload bits and the smallest code point that needs
  // that length (anything below it is an overlong form). 0xC0, 0xC1 and 0xF5.. never lead.
  struct Shape {
    size_t length;
    char32_t payload;
    char32_t minimum;
  };
  Shape shape;
  if (lead >= 0xC2 && lead <= 0xDF) {
    shape = {2, static_cast<char32_t>(lead & 0x1F), 0x80};
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    shape = {3, static_cast<char32_t>(lead & 0x0F), 0x800};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    shape = {4, static_cast<char32_t>(lead & 0x07), 0x10000};
  } else {
    return {};
  }
  const size_t length = shape.length;
  char32_t code_point = shape.payload;
  if (bytes.size() - at < length) return {};
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < shape.minimum || code_point > 0x10FFFF) return {};
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return {};
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const CodePoint point = decode_utf8(bytes, at);
    if (!point.valid) return false;
    at += point.length;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // One forward pass: white space is found by decoding, so a trailing multi-byte space such as
  // U+3000 is recognised without stepping backwards through continuation bytes.
  size_t begin = text.size();
  size_t end = 0;
  for (size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8(text, at);
    if (!point.valid || !is_white_space(point.value)) {
      if (begin == text.size()) begin = at;
      end = at + point.length;
    }
    at += point.length;
  }
  if (begin >= end) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
      out += c;
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

}  // namespace agent::text
