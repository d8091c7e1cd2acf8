#pragma once

#include <string>

#include "core/result.h"
#include "http/http_client.h"
#include "http/send.h"

namespace agent::http {

// The management API answers in a few hundred bytes; it must not decide how much memory the
// agent takes: the most of an answer's body a post keeps (BodyPolicy::best_effort).
inline constexpr size_t kMaxAnswerBytes = 64 * 1024;

// The one way the agent submits to the management API (heartbeats and ingest batches): POSTs
// `body` as JSON to `url` and judges the answer by its status, as send_and_judge does. What is
// kept of a successful answer's body is `answer_body`'s: BodyPolicy::head_only() judges the
// answer at its head, BodyPolicy::best_effort(kMaxAnswerBytes) keeps a body that can be read in
// full (an answer whose body cannot be, cut, timed out or longer, is still an answer, with an
// empty body, and its connection is closed); an error answer's body is never read. An answer
// that cannot be judged (its head is broken, or it never came) fails under
// `contexts.unreachable` or `contexts.unreadable` (the client's kind); an error status, or a
// 3xx, under `contexts.rejected` (kind kStatus, the status description naming the URL that
// answered). Only a 307 or 308 is followed, which repeats the post with its body. The body is
// freed when this returns, whatever the outcome.
Result<Response> post_json(HttpClient& client, std::string url, std::string body,
                           const SendContexts& contexts, BodyPolicy answer_body);

// The same with a body written while it is sent (read again from its start if a 307 or 308
// repeats the request).
Result<Response> post_json(HttpClient& client, std::string url, BodySource& body,
                           const SendContexts& contexts, BodyPolicy answer_body);

}  // namespace agent::http
