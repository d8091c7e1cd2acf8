#pragma once

#include <string>
#include <string_view>

namespace agent::http {

// The canonical reason phrase of a status code ("Internal Server Error"), or "" if unknown.
std::string_view reason_phrase(int status);

// The code and its reason phrase, as answers are named: "404 Not Found", "299" where the
// code has no phrase.
std::string status_text(int status);

// The statuses every caller takes as a refusal, and the client too (an error answer whose body
// is not wanted is not read): 400 and above. The one place that says so. Codes past 599 are no
// HTTP statuses at all; a client is to treat them as server errors (RFC 9110, section 15).
bool is_error_status(int status);

// 300..399: an answer that sends the request elsewhere, or names no content of its own.
bool is_redirection_status(int status);

// "HTTP status client error (401 Unauthorized) for url (URL)" for 400..499,
// "HTTP status server error (500 Internal Server Error) for url (URL)" for 500 and above, and
// "HTTP status redirection (302 Found) for url (URL)" for a 3xx a caller refuses. The URL's
// password, if any, shows as "***".
std::string status_error(int status, std::string_view url);

}  // namespace agent::http
