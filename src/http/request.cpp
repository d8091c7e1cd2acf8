/*
 * Checks and normalizes headers before they are sent, and looks them up by name. wire_headers runs
 * each header through the name check, the lowering and the value check in turn, and the first
 * failure drops the whole list. No function here keeps state between calls.
 */
#include "http/request.h"

#include <algorithm>

namespace agent::http {

const char* method_name(Method method) {
  switch (method) {
    case Method::kGet: return "GET";
    case Method::kHead: return "HEAD";
    case Method::kPost: return "POST";
    case Method::kPut: return "PUT";
    case Method::kPatch: return "PATCH";
    case Method::kDelete: return "DELETE";
  }
  return "GET";
}

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    // The pointer aims into `headers`, so it dangles once that vector is changed or destroyed.
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool valid_header_name(std::string_view name) {
  const auto token = [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The view's length leaves out the literal's closing NUL, so a NUL in a name is refused.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  return !name.empty() && std::all_of(name.begin(), name.end(), token);
}

bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the 0x20 test.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

Result<std::vector<Header>> wire_headers(const std::vector<Header>& headers) {
  std::vector<Header> out;
  out.reserve(headers.size());
  for (const Header& header : headers) {
    if (!valid_header_name(header.name)) {
      return Error("builder error").because("invalid header name");
    }
    // Lowered only after the check, so the error below quotes a plain token.
    std::string name = lower_ascii(header.name);
    if (!valid_header_value(header.value)) {
      return Error("builder error").because("invalid header value for `" + name + "`");
    }
    out.push_back({std::move(name), header.value});
  }
  return out;
}

}  // namespace agent::http
