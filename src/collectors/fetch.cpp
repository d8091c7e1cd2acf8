#include "collectors/fetch.h"

#include <cassert>

#include "core/log.h"
#include "http/status.h"

namespace agent::collectors {
namespace {

// How a collector tells a request that reached its server from one that did not: an answer
// whose body could not be read did reach it.
bool answered(const Error& failure) { return failure.kind() == ErrorKind::kBodyRead; }

}  // namespace

Result<http::Response> fetch(http::HttpClient& client, const http::Request& request,
                             const FetchContexts& contexts, OnErrorStatus on_error_status) {
  Result<http::Response> sent = client.send(request);
  if (!sent.ok()) {
    const Error& failure = sent.error();
    return Error(answered(failure) ? contexts.unreadable : contexts.unreachable).because(failure);
  }
  if (on_error_status == OnErrorStatus::kFail && http::is_error_status(sent.value().status)) {
    return rejection(sent.value(), contexts);
  }
  return sent;
}

Error rejection(const http::Response& answer, const FetchContexts& contexts) {
  return Error(contexts.rejected, ErrorKind::kStatus)
      .because(http::status_error(answer.status, answer.url));
}

std::optional<http::Response> fetch_item(http::HttpClient& client, const http::Request& request,
                                         std::string_view target, std::string_view unreachable) {
  assert(request.read_error_body && "an item's error answer is read like any other");
  Result<http::Response> sent = client.send(request);
  if (sent.ok()) return std::move(sent).value();
  if (!answered(sent.error())) {
    log::warn(target, Error(std::string(unreachable)).because(sent.error()).chain());
  }
  return std::nullopt;
}

}  // namespace agent::collectors
