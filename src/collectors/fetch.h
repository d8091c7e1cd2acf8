#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/result.h"
#include "http/http_client.h"

namespace agent::collectors {

// One request for an item a collector can do without (a node's guest list, a machine's
// detail). Every status is an answer, so the request must read error bodies. Nothing comes back
// when the request failed: a failure before any answer is logged as the WARN line
// "{unreachable}: {error chain}" under `target`, an answer whose body could not be read in full
// is passed over without a word (one that came whole but gives nothing to use is the caller's
// to report, with warn_unusable). (A request a collector cannot do without, a page, a list or a
// session, goes through http::send_and_judge instead.) Fails only when a stop ended the
// request (kind ErrorKind::kStopped): the collector then gives up its run.
Result<std::optional<http::Response>> fetch_item(http::HttpClient& client,
                                                 const http::Request& request,
                                                 std::string_view target,
                                                 std::string_view unreachable);

// An answer as a failure names it when its body cannot be used, so that a sign-in page or a
// proxy's page is seen for what it is: "answer (200 OK, content-type text/html; charset=UTF-8)
// for url (URL)", "no content-type" when it names none. The URL's password shows as "***".
std::string answer_description(const http::Response& answer);

// An item fetched with fetch_item whose answer gives nothing to use (no list, no JSON) is
// logged as one that never came, so that it is not missing without a word: the WARN line
// "{unreachable}: {what}" under `target`, `what` being the client's description of an error
// status, or for any other status answer_description and then `why`'s chain.
void warn_unusable(const http::Response& answer, const Error& why, std::string_view target,
                   std::string_view unreachable);

}  // namespace agent::collectors
