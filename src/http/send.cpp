#include "http/send.h"

#include "http/status.h"

namespace agent::http {

Result<Response> send_and_judge(HttpClient& client, const Request& request,
                                const SendContexts& contexts) {
  Result<Response> sent = client.send(request);
  if (!sent.ok()) {
    const Error& failure = sent.error();
    return Error(answered(failure) ? contexts.unreadable : contexts.unreachable).because(failure);
  }
  // A 301, 302 or 303 would send a request that follows only repeats on as a GET without its
  // body, and any other 3xx that is not followed is no acceptance either: nothing was
  // delivered.
  const int status = sent->status;
  const bool refused =
      is_error_status(status) ||
      (request.redirects == RedirectPolicy::kRepeatOnly && is_redirection_status(status));
  if (refused && request.body_policy.fails_refusal()) return rejection(*sent, contexts);
  return sent;
}

Error rejection(const Response& answer, const SendContexts& contexts) {
  return Error(contexts.rejected, ErrorKind::kStatus)
      .because(status_error(answer.status, answer.url));
}

bool answered(const Error& failure) { return failure.kind() == ErrorKind::kBodyRead; }

}  // namespace agent::http
