#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "http/http_client.h"

namespace agent::collectors {

// One request for an item a collector can do without (a node's guest list, a machine's
// detail). Every status is an answer, so the request must read error bodies. Nothing comes back
// when the request failed: a failure before any answer is logged as the WARN line
// "{unreachable}: {error chain}" under `target`, an answer whose body could not be read is
// passed over without a word. (A request a collector cannot do without, a page, a list or a
// session, goes through http::send_and_judge instead.) Fails only when a stop ended the
// request (kind ErrorKind::kStopped): the collector then gives up its run.
Result<std::optional<http::Response>> fetch_item(http::HttpClient& client,
                                                 const http::Request& request,
                                                 std::string_view target,
                                                 std::string_view unreachable);

}  // namespace agent::collectors
