#pragma once

// One answer as it arrives during one transfer: its head, the framing its head announces, its
// body within the request's body policy and the client's size cap. A reader is built afresh
// for every transfer, so nothing of one answer can carry into the next. It knows nothing of
// libcurl beyond the values its callbacks return: line or bytes in, "go on" or "stop" out.

#include <cstddef>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_head.h"

namespace agent::http {

class ResponseReader {
 public:
  ResponseReader(std::string url, BodyPolicy policy, size_t max_body_bytes);

  // One line of a head (or of a chunked body's trailers): true to go on, false to end the
  // transfer here, because the answer is complete at its head or cannot be read.
  bool take_header_line(std::string_view line);
  // Bytes of the body: true to go on, false to end the transfer.
  bool take_body(std::string_view bytes);

  // Whether the final head arrived whole (the rest of a failure is then a body-read one).
  bool head_done() const { return head_done_; }
  // Whether any line of a head arrived.
  bool head_started() const { return head_.started(); }
  // The transfer was ended on purpose after the head: the answer is complete without a body.
  bool stopped_after_head() const { return stopped_after_head_; }
  bool body_too_large() const { return body_too_large_; }
  bool conflicting_lengths() const {
    return head_.verdict() == ResponseHead::Verdict::kConflictingLengths;
  }
  bool malformed_head() const {
    return malformed_ || head_.verdict() == ResponseHead::Verdict::kMalformed;
  }
  // libcurl refused a line of the head itself, before it reached take_header_line.
  void refused_by_libcurl() { malformed_ = true; }
  size_t max_body_bytes() const { return max_body_bytes_; }
  const BodyPolicy& policy() const { return policy_; }

  // The answer, with its body when `with_body`; taking it leaves the reader spent.
  Response take_response(bool with_body);

 private:
  void make_room(uint64_t announced);

  BodyPolicy policy_;
  size_t max_body_bytes_;
  ResponseHead head_;
  Response response_;
  bool head_done_ = false;
  bool stopped_after_head_ = false;
  bool body_too_large_ = false;
  bool malformed_ = false;
};

}  // namespace agent::http
