#include "http/response_reader.h"

#include <algorithm>
#include <cstdint>

#include "http/status.h"

namespace agent::http {
namespace {

// A server's content-length is trusted only this far when reserving room for the body.
constexpr size_t kMaxReserve = size_t{64} << 20;

}  // namespace

ResponseReader::ResponseReader(std::string url, BodyPolicy policy, size_t max_body_bytes)
    : policy_(policy), max_body_bytes_(std::min(max_body_bytes, policy.body_limit())) {
  response_.url = std::move(url);
}

Fault ResponseReader::take_header_line(std::string_view line) {
  // The answer's framing is broken: nothing of it can be trusted.
  switch (head_.take(line)) {
    case ResponseHead::Verdict::kMore: return Fault::kNone;
    case ResponseHead::Verdict::kMalformed: return Fault::kMalformedHead;
    case ResponseHead::Verdict::kConflictingLengths: return Fault::kConflictingLengths;
    case ResponseHead::Verdict::kDone: break;
  }
  if (head_done_) return Fault::kNone;  // the trailers after a chunked body
  head_done_ = true;
  response_.status = head_.status();
  response_.headers = head_.take_headers();
  if (policy_.head_only_answer()) {
    const bool bodiless = response_.status == 204 || response_.status == 304 ||
                          (head_.content_length() == uint64_t{0} && !head_.has_transfer_encoding());
    if (bodiless) return Fault::kNone;  // the connection stays in the pool
    return Fault::kAnsweredAtHead;      // ends the transfer, and the connection, before the body
  }
  if (!policy_.reads_error_body() && is_error_status(response_.status)) {
    return Fault::kAnsweredAtHead;  // ends the transfer before any of the body is read
  }
  // A body that would be given up once read past the limit is not read at all.
  if (policy_.body_optional() && head_.content_length() > max_body_bytes_) {
    return Fault::kAnsweredAtHead;  // ends the transfer, and the connection, before the body
  }
  if (head_.content_length()) make_room(*head_.content_length());
  return Fault::kNone;
}

// Room for a body whose length the head announced, taken once the head is in and its body is
// to be read.
void ResponseReader::make_room(uint64_t announced) {
  // An error body longer than its limit is dropped unread.
  if (is_error_status(response_.status) && announced > policy_.error_body_limit()) return;
  const auto expected = static_cast<size_t>(std::min<uint64_t>(announced, kMaxReserve));
  response_.body.reserve(std::min({expected, max_body_bytes_}));
}

Fault ResponseReader::take_body(std::string_view bytes) {
  std::string& body = response_.body;
  if (is_error_status(response_.status) &&
      body.size() + bytes.size() > policy_.error_body_limit()) {
    return Fault::kAnsweredAtHead;  // ends the transfer; the answer goes back without its body
  }
  if (body.size() + bytes.size() > max_body_bytes_) {
    // Ends the transfer: a peer must not decide how much memory the agent takes.
    return Fault::kBodyTooLarge;
  }
  if (body.size() + bytes.size() > body.capacity()) {
    // Grow as the string would, but never past the cap: the last step up is not a doubling.
    body.reserve(
        std::min(std::max(body.capacity() * 2, body.size() + bytes.size()), max_body_bytes_));
  }
  body.append(bytes);
  return Fault::kNone;
}

Response ResponseReader::take_response(bool with_body) {
  // Assigning an empty string would keep the buffer: whatever arrived is released now.
  if (!with_body) std::string().swap(response_.body);
  return std::move(response_);
}

}  // namespace agent::http
