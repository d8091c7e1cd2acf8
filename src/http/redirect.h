#pragma once

// The redirect policy of the HTTP client on its own: given the request that just went out and
// the redirect that came back, the request that goes next, or why there is none. Pure: it sends
// nothing and reads no clock, so each rule can be read and tested alone.

#include <string_view>

#include "core/result.h"
#include "http/hop.h"

namespace agent::http {

// A request may be redirected this many times; the next redirect fails it.
inline constexpr int kMaxRedirects = 10;

// 301, 302, 303, 307 and 308: the answers that send a request elsewhere (when they name where,
// in a `location`; without one the answer is final).
bool is_redirect(int status);

// 307 and 308: the redirects that repeat the request with its method and body.
bool repeats_request(int status);

// The hop after `hop` was answered with redirect `status` to `location`, when `followed`
// redirects were taken before it. In order:
//   - with kMaxRedirects already followed, fails: "too many redirects (more than 10)";
//   - `location` is read against the URL of `hop`; one that does not parse fails with the
//     parser's reason (its password shown as "***");
//   - 301, 302 and 303 turn the request into a GET (a HEAD stays a HEAD) without a body or the
//     headers that describe one (content-type, content-length, transfer-encoding); 307 and 308
//     repeat method and body;
//   - a hop to another scheme, host or port loses the credentials: the Basic authorization and
//     the authorization, cookie, proxy-authorization, www-authenticate and
//     vmware-api-session-id headers;
//   - `referer` names the URL left (without its fragment), except from https to http, where
//     there is none;
//   - userinfo in `location` becomes the Basic authorization of the next hop.
// Failures have the context "error following redirect for url (URL)", URL being the hop's.
Result<Hop> follow_redirect(Hop hop, int status, std::string_view location, int followed);

}  // namespace agent::http
