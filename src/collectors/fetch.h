#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "http/http_client.h"
#include "http/send.h"

namespace agent::collectors {

// The fixed contexts a collector puts in front of a request that failed, one for each way it
// can fail. Callers put `unreadable` in front of a body they cannot parse, too.
using FetchContexts = http::SendContexts;

// What fetch does with an answer whose status is an error one.
using OnErrorStatus = http::OnErrorStatus;

// One request a collector cannot do without (a page, a list, a session): the answer, or the
// collector's failure under the context for how the request failed. The kind of the failure is
// the client's (kBodyRead behind `unreadable`), or kStatus for a rejection. Paging, retrying
// and the reading of the body are the caller's.
Result<http::Response> fetch(http::HttpClient& client, const http::Request& request,
                             const FetchContexts& contexts,
                             OnErrorStatus on_error_status = OnErrorStatus::kFail);

// The failure for an error answer, as fetch gives it: `contexts.rejected`, kind kStatus, with
// the client's description of the status behind it, naming the URL that answered.
Error rejection(const http::Response& answer, const FetchContexts& contexts);

// One request for an item a collector can do without (a node's guest list, a machine's
// detail). Every status is an answer, so the request must read error bodies. Nothing comes back
// when the request failed: a failure before any answer is logged as the WARN line
// "{unreachable}: {error chain}" under `target`, an answer whose body could not be read is
// passed over without a word.
std::optional<http::Response> fetch_item(http::HttpClient& client, const http::Request& request,
                                         std::string_view target, std::string_view unreachable);

}  // namespace agent::collectors
