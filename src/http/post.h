#pragma once

#include <string>

#include "core/result.h"
#include "http/http_client.h"
#include "http/send.h"

namespace agent::http {

// What is kept of a successful answer's body; an error answer's body is never read.
//   kDrop: judged at its head, the body never read or waited for.
//   kKeep: the body when it can be read in full and is at most kMaxAnswerBytes; an answer whose
//          body cannot be (cut, timed out, longer) is still an answer, with an empty body, and
//          its connection is closed.
enum class AnswerBody { kDrop, kKeep };

// The management API answers in a few hundred bytes; it must not decide how much memory the
// agent takes.
inline constexpr size_t kMaxAnswerBytes = 64 * 1024;

// The one way the agent submits to the management API (heartbeats and ingest batches): POSTs
// `body` as JSON to `url` and judges the answer by its status, as send_and_judge does. An
// answer that cannot be judged (its head is broken, or it never came) fails under
// `contexts.unreachable` or `contexts.unreadable` (the client's kind); an error status, or a
// 3xx, under `contexts.rejected` (kind kStatus, the status description naming the URL that
// answered). Only a 307 or 308 is followed, which repeats the post with its body. The body is
// freed when this returns, whatever the outcome.
Result<Response> post_json(HttpClient& client, std::string url, std::string body,
                           const SendContexts& contexts, AnswerBody answer_body);

// The same with a body written while it is sent (read again from its start if a 307 or 308
// repeats the request).
Result<Response> post_json(HttpClient& client, std::string url, BodySource& body,
                           const SendContexts& contexts, AnswerBody answer_body);

}  // namespace agent::http
