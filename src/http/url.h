#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agent::http {

// An absolute http or https URL as libcurl's URL parser reads it. Userinfo is taken out of the
// text (it travels as Basic authentication instead), so `text` is safe to show and to send.
struct Url {
  std::string text;  // normalised, without userinfo
  std::string scheme;
  std::string host;  // IPv6 addresses without brackets
  int port = 0;      // the explicit port or the scheme's default
  bool ipv6 = false;
  std::optional<std::string> user;      // percent-decoded
  std::optional<std::string> password;  // percent-decoded; a secret

  // The `host` request header: host, plus ":port" when it is not the scheme's default.
  std::string host_header() const;
  // The URL as a `referer`: without its fragment.
  std::string referer() const;
};

// Refuses anything that is not an absolute http(s) URL, and any space or control character.
Result<Url> parse_url(std::string_view text);

// `location` (absolute or relative, from a redirect) read against `base`.
Result<Url> resolve_url(const Url& base, std::string_view location);

// The text with the password of any userinfo replaced by "***"; everything else unchanged.
// The password is found by libcurl's own parse of the text (so "http:/u:pw@h", a password with
// a "?" and the like are covered); a text libcurl refuses loses everything between the first
// ":" of its authority and its last "@". Used for every URL the agent shows.
std::string redact_url(std::string_view text);

// The text with everything between the first ":" of its authority and its last "@" replaced by
// "***", whatever libcurl makes of it: for a URL refused because what follows its host may be
// the rest of a password with an unencoded "/", "?" or "#".
std::string redact_to_last_at(std::string_view text);

// `text` (a message from libcurl, say) with redact_url applied to every URL in it.
std::string redact_text(std::string_view text);

}  // namespace agent::http
