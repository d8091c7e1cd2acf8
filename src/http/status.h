#pragma once

#include <string>
#include <string_view>

namespace agent::http {

// The canonical reason phrase of a status code ("Internal Server Error"), or "" if unknown.
std::string_view reason_phrase(int status);

// The statuses every caller takes as a refusal: 400..599. The one place that says so.
bool is_error_status(int status);

// "HTTP status client error (401 Unauthorized) for url (URL)" for 400..499 and
// "HTTP status server error (500 Internal Server Error) for url (URL)" for 500..599. The URL's
// password, if any, shows as "***".
std::string status_error(int status, std::string_view url);

}  // namespace agent::http
