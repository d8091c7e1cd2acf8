#include "http/send.h"

#include "http/status.h"

namespace agent::http {

Result<Response> send_and_judge(HttpClient& client, const Request& request,
                                const SendContexts& contexts, OnErrorStatus on_error_status) {
  Result<Response> sent = client.send(request);
  if (!sent.ok()) {
    const Error& failure = sent.error();
    return Error(answered(failure) ? contexts.unreadable : contexts.unreachable).because(failure);
  }
  if (on_error_status == OnErrorStatus::kFail && is_error_status(sent->status)) {
    return rejection(*sent, contexts);
  }
  return sent;
}

Error rejection(const Response& answer, const SendContexts& contexts) {
  return Error(contexts.rejected, ErrorKind::kStatus)
      .because(status_error(answer.status, answer.url));
}

bool answered(const Error& failure) { return failure.kind() == ErrorKind::kBodyRead; }

}  // namespace agent::http
