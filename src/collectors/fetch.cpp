#include "collectors/fetch.h"

#include <cassert>

#include "core/log.h"

namespace agent::collectors {

Result<http::Response> fetch(http::HttpClient& client, const http::Request& request,
                             const FetchContexts& contexts, OnErrorStatus on_error_status) {
  return http::send_and_judge(client, request, contexts, on_error_status);
}

Error rejection(const http::Response& answer, const FetchContexts& contexts) {
  return http::rejection(answer, contexts.rejected);
}

std::optional<http::Response> fetch_item(http::HttpClient& client, const http::Request& request,
                                         std::string_view target, std::string_view unreachable) {
  assert(request.body_policy.reads_error_body() && "an item's error answer is read like any other");
  Result<http::Response> sent = client.send(request);
  if (sent.ok()) return std::move(sent).value();
  if (!http::answered(sent.error())) {
    log::warn(target, Error(std::string(unreachable)).because(sent.error()).chain());
  }
  return std::nullopt;
}

}  // namespace agent::collectors
