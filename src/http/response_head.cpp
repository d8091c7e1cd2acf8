#include "http/response_head.h"

#include <algorithm>

#include "core/text.h"

namespace agent::http {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The values of every content-length header of one answer agree (a list such as "5, 5" counts
// as its members). Anything else leaves the body's end unknown: RFC 9112 makes that an
// unrecoverable framing error, never "the last one wins".
bool add_content_length(std::string_view value, std::optional<uint64_t>& length) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = text::trim(value.substr(start, end - start));
    // At most 19 digits, whatever they say (any number of 19 digits fits in 64 bits).
    if (item.size() > 19) return false;
    const std::optional<uint64_t> number = text::parse_decimal<uint64_t>(item);
    if (!number || (length && *length != *number)) return false;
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
  const std::optional<int> status = text::parse_decimal<int>(line.substr(at, 3));
  if (!status || *status < 100) return std::nullopt;
  if (line.size() > at + 3 && !is_blank(line[at + 3])) return std::nullopt;
  return *status;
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
    const std::string_view rest = text::trim(line);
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
  Header header{lower_ascii(name), std::string(text::trim(line.substr(colon + 1)))};
  if (header.name == "transfer-encoding") has_transfer_encoding_ = true;
  if (header.name == "content-length" && !add_content_length(header.value, content_length_)) {
    return verdict_ = Verdict::kConflictingLengths;
  }
  headers_.push_back(std::move(header));
  return Verdict::kMore;
}

}  // namespace agent::http
