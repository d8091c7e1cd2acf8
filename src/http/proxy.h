#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agent::http {

// The proxy variables as read once when the client is built. Each field holds the first of its
// variables (upper case before lower case) that is set; an empty value counts as set.
struct ProxySettings {
  std::optional<std::string> all;    // ALL_PROXY, all_proxy
  std::optional<std::string> http;   // HTTP_PROXY, http_proxy (dropped when REQUEST_METHOD is set)
  std::optional<std::string> https;  // HTTPS_PROXY, https_proxy
  std::optional<std::string> no;     // NO_PROXY, no_proxy
  // The variable each of the three proxy settings came from, for messages about it.
  std::string all_variable = "";
  std::string http_variable = "";
  std::string https_variable = "";
};

// A proxy as libcurl is given it: the URL without credentials, which travel on their own.
struct ProxyEndpoint {
  std::string url;                  // scheme://host:port/ as libcurl's URL parser writes it back
  std::string scheme;               // http, https, socks4, socks4a, socks5 or socks5h
  std::optional<std::string> user;  // percent-decoded
  std::optional<std::string> password;  // percent-decoded; a secret
};

// Reads a proxy setting and takes its credentials out. No scheme means http, whatever the host
// is called; no port means the scheme's own (80 for http, 443 for https, libcurl's 1080 for
// socks). What libcurl would refuse at every request is refused here, so a bad
// variable shows once, when the client is built, and never with its password:
//   "invalid proxy url (http://user:***@host:99999): Port number was not a decimal number ..."
Result<ProxyEndpoint> parse_proxy_url(std::string_view text);

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the settings through `lookup`. When REQUEST_METHOD is set the process is a CGI program
// and HTTP_PROXY may have come from a client's `Proxy:` header, so the http setting is ignored.
ProxySettings read_proxy_settings(const EnvLookup& lookup);

// Each proxy setting parsed, by its text (setting_text), for choose_proxy's answers; fails
// with "{VARIABLE} is not a usable proxy" before the parser's reason.
Result<std::map<std::string, ProxyEndpoint>> read_proxy_endpoints(const ProxySettings& settings);

// The proxy a setting names, without the blanks around it; "" when it names none.
std::string setting_text(const std::optional<std::string>& setting);

// The proxy URL for a request to scheme://host:port, or "" to go direct. `host` is the URL's
// host without IPv6 brackets. The scheme's own setting comes before the all setting; an empty
// setting means none.
std::string choose_proxy(const ProxySettings& settings, std::string_view scheme,
                         std::string_view host, int port);

// True when `host` (and `port`) match the NO_PROXY list: comma-separated entries, each "*" (every
// host), a host name (matching itself and its subdomains), ".domain" or "*.domain" (a suffix),
// an IPv4 or IPv6 address (IPv6 optionally in brackets), or an address range in CIDR form. A
// name or address entry may end in ":port", and then matches only that port. Case-insensitive.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host, int port);

}  // namespace agent::http
