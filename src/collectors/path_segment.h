#pragma once

#include <string>
#include <string_view>

namespace agent::collectors {

// The pieces of a collector's request paths: the configured base, and the path segments made
// from text that a source system sent.

// The configured address with every trailing slash removed; nothing else is touched, so a
// path prefix ("https://host/snipe") survives.
std::string_view base_url(std::string_view configured);

// Text from a source system made into exactly one path segment: the unreserved characters
// A-Z a-z 0-9 - . _ ~ stay, every other byte becomes %XX (upper-case hex), and the dot segments
// "." and ".." are encoded whole ("%2E", "%2E%2E"). So "/", "?", "#", "%" and dot segments can
// never change the path or the query of the request.
std::string path_segment(std::string_view text);

// Text from a source system made into one query value: every byte but the unreserved ones
// becomes %XX, so "&", "=", "#", "+" and "%" can never add a parameter or end the query.
std::string query_value(std::string_view text);

}  // namespace agent::collectors
