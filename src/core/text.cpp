#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace agent::text {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

CodePoint decode_utf8(std::string_view bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  if (p[0] < 0x80) return {p[0], 1, true};
  // One set of rules for what is well-formed: the readers' own.
  const size_t length = utf8_sequence_length(p, bytes.size() - at);
  if (length == 0) return {};
  // The lead byte's payload: 5, 4 or 3 bits for a sequence of 2, 3 or 4 bytes.
  char32_t value = p[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (p[i] & 0x3F);
  return {value, length, true};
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

std::string_view trim(std::string_view text, std::string_view characters) {
  const size_t begin = text.find_first_not_of(characters);
  if (begin == std::string_view::npos) return text.substr(text.size());
  return text.substr(begin, text.find_last_not_of(characters) - begin + 1);
}

namespace {

// "… (N bytes)": what stands for the part of a value left out of a log line.
void append_cut(std::string& out, size_t full_size) {
  out += "\u2026 (";
  out += std::to_string(full_size);
  out += " bytes)";
}

// Where to cut `text` so that at most `limit` bytes are kept and no UTF-8 sequence is split.
size_t cut_point(std::string_view text, size_t limit) {
  size_t at = std::min(limit, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(text.size(), kLogValueLimit));
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t width = byte >= 0x20 ? 1 : byte == '\r' || byte == '\n' ? 2 : 4;
    if (out.size() + width > kLogValueLimit) break;
    if (byte >= 0x20) {
      out += static_cast<char>(byte);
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
  if (i == text.size()) return out;
  // Bytes of a character cut in two are left out with the rest (they were copied as they are).
  out.resize(out.size() - (i - cut_point(text, i)));
  append_cut(out, text.size());
  return out;
}

std::string capped(std::string_view message, size_t limit) {
  if (message.size() <= limit) return std::string(message);
  std::string out(message.substr(0, cut_point(message, limit)));
  append_cut(out, message.size());
  return out;
}

}  // namespace agent::text
