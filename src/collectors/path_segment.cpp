#include "collectors/path_segment.h"

namespace agent::collectors {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// Every byte as %XX but, when `keep_unreserved`, the unreserved ones.
std::string percent_encode(std::string_view text, bool keep_unreserved) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep_unreserved && is_unreserved(byte)) {
      out += c;
    } else {
      append_escaped(out, byte);
    }
  }
  return out;
}

}  // namespace

std::string_view base_url(std::string_view configured) {
  while (!configured.empty() && configured.back() == '/') configured.remove_suffix(1);
  return configured;
}

std::string path_segment(std::string_view text) {
  // A dot segment is encoded whole: kept, it would move the request up the path.
  return percent_encode(text, text != "." && text != "..");
}

std::string query_value(std::string_view text) { return percent_encode(text, true); }

}  // namespace agent::collectors
