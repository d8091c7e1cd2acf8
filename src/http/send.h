#pragma once

#include <string>

#include "core/result.h"
#include "http/http_client.h"

namespace agent::http {

// The fixed contexts a caller puts in front of a request that failed, one for each way it can
// fail; the client's error, or the description of the status, goes behind it. The one set of
// contexts of every request the agent judges: the management API's posts and the collectors'
// requests (which put `unreadable` in front of a body they cannot parse, too).
struct SendContexts {
  // No answer: connection, TLS, a request that cannot be built, a time-out before the answer.
  std::string unreachable;
  // A refusal: an answer whose status is an error one (is_error_status), or a 3xx that a
  // request following only repeats (RedirectPolicy::kRepeatOnly) got.
  std::string rejected;
  // An answer whose body could not be read in full (a time-out or a broken connection while
  // reading it).
  std::string unreadable;
};

// The request, sent once: the answer, or the failure under the context for how the request
// failed. A refusal fails with `rejection` of it when the request's body policy says so
// (BodyPolicy::fails_refusal), and is handed back otherwise, for a caller that must look at its
// status, headers or body first. The kind of the failure is the client's (kBodyRead behind
// `unreadable`), or kStatus for a rejection. Paging, retrying and the reading of the body are
// the caller's.
Result<Response> send_and_judge(HttpClient& client, const Request& request,
                                const SendContexts& contexts);

// The failure for a refusal, as send_and_judge gives it: `contexts.rejected`, kind kStatus, with
// the client's description of the status behind it, naming the URL that answered. For a caller
// that had the answer handed back and gives up on it.
Error rejection(const Response& answer, const SendContexts& contexts);

// Whether a failed request reached its server: an answer whose body could not be read did.
bool answered(const Error& failure);

}  // namespace agent::http
