#pragma once

// One answer as it arrives during one transfer: its head, the framing its head announces, its
// body within the request's body policy and the client's size cap. A reader is built afresh
// for every transfer, so nothing of one answer can carry into the next. It knows nothing of
// libcurl: line or bytes in, "go on" or the fault that ends the transfer out.

#include <cstddef>
#include <string>
#include <string_view>

#include "http/fault.h"
#include "http/request.h"
#include "http/response_head.h"

namespace agent::http {

class ResponseReader {
 public:
  ResponseReader(std::string url, BodyPolicy policy, size_t max_body_bytes);

  // One line of a head (or of a chunked body's trailers): Fault::kNone to go on, or what ends
  // the transfer here: the answer is complete at its head (kAnsweredAtHead), or it cannot be
  // read (kMalformedHead, kConflictingLengths).
  Fault take_header_line(std::string_view line);
  // Bytes of the body: Fault::kNone to go on, or what ends the transfer (kAnsweredAtHead for an
  // error body past its limit, kBodyTooLarge).
  Fault take_body(std::string_view bytes);

  // Whether the final head arrived whole (the rest of a failure is then a body-read one).
  bool head_done() const { return head_done_; }
  // Whether any line of a head arrived.
  bool head_started() const { return head_.started(); }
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
};

}  // namespace agent::http
