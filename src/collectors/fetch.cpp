#include "collectors/fetch.h"

#include <cassert>

#include "core/log.h"
#include "core/text.h"
#include "http/request.h"
#include "http/send.h"
#include "http/status.h"
#include "http/url.h"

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

std::string answer_description(const http::Response& answer) {
  std::string type = "no content-type";
  if (const std::string* value = http::find_header(answer.headers, "content-type")) {
    type = "content-type " + text::escape_controls(*value);
  }
  return "answer (" + http::status_text(answer.status) + ", " + type + ") for url (" +
         http::redact_url(answer.url) + ")";
}

void warn_unusable(const http::Response& answer, const Error& why, std::string_view target,
                   std::string_view unreachable) {
  // An error status says why by itself; the reader's complaint about its page would only
  // restate that it is no list.
  const std::string context(unreachable);
  const Error unusable = http::is_error_status(answer.status)
                             ? Error(context).because(http::status_error(answer.status, answer.url))
                             : Error(context).because(answer_description(answer)).because(why);
  log::warn(target, unusable.chain());
}

}  // namespace agent::collectors
