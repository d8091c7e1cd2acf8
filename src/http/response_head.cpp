#include "http/response_head.h"

#include <algorithm>

namespace agent::http {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The values of every content-length header of one answer agree (a list such as "5, 5" counts
// as its members). Anything else leaves the body's end unknown: RFC 9112 makes that an
// unrecoverable framing error, never "the last one wins".
bool add_content_length(std::string_view value, std::optional<uint64_t>& length) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = trim_blanks(value.substr(start, end - start));
    if (item.empty() || item.size() > 19) return false;
    uint64_t number = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (length && *length != number) return false;
    length = number;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<int> read_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/") || !valid_header_value(line)) return std::nullopt;
  size_t at = 5;
  while (at < line.size() && !is_blank(line[at])) ++at;
  if (at == 5 || at == line.size()) return std::nullopt;
  while (at < line.size() && is_blank(line[at])) ++at;
  if (line.size() - at < 3) return std::nullopt;
  int status = 0;
  for (size_t i = at; i < at + 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = status * 10 + (line[i] - '0');
  }
  if (status < 100) return std::nullopt;
  if (line.size() > at + 3 && !is_blank(line[at + 3])) return std::nullopt;
  return status;
}

ResponseHead::Verdict ResponseHead::take(std::string_view line) {
  if (verdict_ != Verdict::kMore) return verdict_;
  started_ = true;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);

  if (at_head_start_) {
    const std::optional<int> status = read_status_line(line);
    if (!status) return verdict_ = Verdict::kMalformed;
    // A new head: an interim 1xx answer or the final one. Only the final one counts.
    at_head_start_ = false;
    status_ = *status;
    headers_.clear();
    content_length_.reset();
    has_transfer_encoding_ = false;
    return Verdict::kMore;
  }
  if (line.empty()) {
    if (status_ >= 200) return verdict_ = Verdict::kDone;
    at_head_start_ = true;
    return Verdict::kMore;
  }
  return take_header(line);
}

ResponseHead::Verdict ResponseHead::take_header(std::string_view line) {
  if (!valid_header_value(line)) return verdict_ = Verdict::kMalformed;
  if (is_blank(line.front())) {
    // The folded rest of the header before it, which RFC 9112 lets a client join with a
    // space. A line of blanks adds nothing.
    if (headers_.empty()) return verdict_ = Verdict::kMalformed;
    const std::string_view rest = trim_blanks(line);
    if (rest.empty()) return Verdict::kMore;
    Header& header = headers_.back();
    if (!header.value.empty()) header.value += ' ';
    header.value += rest;
    if (header.name == "content-length") return verdict_ = Verdict::kMalformed;
    return Verdict::kMore;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return verdict_ = Verdict::kMalformed;
  const std::string_view name = line.substr(0, colon);
  if (!valid_header_name(name)) return verdict_ = Verdict::kMalformed;
  Header header{lower_ascii(name), std::string(trim_blanks(line.substr(colon + 1)))};
  if (header.name == "transfer-encoding") has_transfer_encoding_ = true;
  if (header.name == "content-length" && !add_content_length(header.value, content_length_)) {
    return verdict_ = Verdict::kConflictingLengths;
  }
  headers_.push_back(std::move(header));
  return Verdict::kMore;
}

}  // namespace agent::http
