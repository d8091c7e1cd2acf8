#include "collectors/fetch.h"

#include <cassert>

#include "core/log.h"
#include "http/send.h"

namespace agent::collectors {

Result<std::optional<http::Response>> fetch_item(http::HttpClient& client,
                                                 const http::Request& request,
                                                 std::string_view target,
                                                 std::string_view unreachable) {
  assert(request.body_policy.reads_error_body() && "an item's error answer is read like any other");
  Result<http::Response> sent = client.send(request);
  if (sent.ok()) return std::optional<http::Response>(*std::move(sent));
  if (sent.error().kind() == ErrorKind::kStopped) return std::move(sent.error());
  if (!http::answered(sent.error())) {
    log::warn(target, Error(std::string(unreachable)).because(sent.error()).chain());
  }
  return std::optional<http::Response>();
}

}  // namespace agent::collectors
