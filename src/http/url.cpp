#include "http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "core/text.h"
#include "http/proxy.h"

namespace agent::http {
namespace {

// Any scheme parses, whatever protocols the libcurl build knows; finish() then accepts only
// http and https, so the refusal reads the same with every build.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool has_space_or_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

Error invalid_url(std::string_view text, std::string cause) {
  return Error("invalid url (" + redact_url(text) + ")").because(std::move(cause));
}

// Reads the parts of a parsed handle and takes the userinfo out of it.
Result<Url> finish(CURLU* parsed, std::string_view original) {
  // libcurl reads an IPv4 number before it decodes a percent-encoded host, so "http://%34/"
  // comes back as "http://4/", which a second reading makes "http://0.0.0.4/". The URL is read
  // afresh from its own text until that text no longer changes, so the address that is sent,
  // shown and compared is the one any later reading of it gives.
  // A '%' left in a host name after libcurl's decoding is no name a resolver knows, and
  // libcurl escapes it once more every time it writes the URL: refused before it is written.
  const std::optional<std::string> host = get_part(parsed, CURLUPART_HOST);
  if (host && !host->empty() && host->front() != '[' && host->find('%') != std::string::npos) {
    return invalid_url(original, "the host name holds a `%`");
  }
  UrlHandle settled;
  CURLU* handle = parsed;
  for (int reading = 0;; ++reading) {
    std::optional<std::string> written = get_part(handle, CURLUPART_URL);
    if (!written) return invalid_url(original, "cannot be written back");
    UrlHandle again(curl_url());
    if (!again) return Error("cannot allocate a URL");
    if (curl_url_set(again.get(), CURLUPART_URL, written->c_str(), kParseFlags) != CURLUE_OK) {
      return invalid_url(original, "cannot be read back");
    }
    const bool same = get_part(again.get(), CURLUPART_URL) == written;
    settled = std::move(again);
    handle = settled.get();
    if (same) break;
    if (reading == 3) return invalid_url(original, "does not settle on one form");
  }
  Url url;
  url.scheme = get_part(handle, CURLUPART_SCHEME).value_or("");
  if (url.scheme != "http" && url.scheme != "https") {
    return invalid_url(original, "unsupported scheme `" + url.scheme + "`");
  }
  url.host = get_part(handle, CURLUPART_HOST).value_or("");
  if (url.host.empty()) return invalid_url(original, "no host");
  if (url.host.front() == '[') {
    url.ipv6 = true;
    url.host = url.host.substr(1, url.host.size() - 2);
    if (size_t zone = url.host.find('%'); zone != std::string::npos) url.host.resize(zone);
  }
  const std::string port = get_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0");
  url.port = std::stoi(port);
  url.user = get_part(handle, CURLUPART_USER, CURLU_URLDECODE);
  url.password = get_part(handle, CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (url.user || url.password) {
    curl_url_set(handle, CURLUPART_USER, nullptr, 0);
    curl_url_set(handle, CURLUPART_PASSWORD, nullptr, 0);
  }
  std::optional<std::string> text = get_part(handle, CURLUPART_URL);
  if (!text) return invalid_url(original, "cannot be written back");
  url.text = std::move(*text);
  return url;
}

Result<UrlHandle> new_handle() {
  UrlHandle handle(curl_url());
  if (!handle) return Error("cannot allocate a URL");
  return handle;
}

// Whether `text` begins with a scheme and "://".
bool has_scheme(std::string_view text) {
  const size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return false;
  for (char c : text.substr(0, end)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string Url::host_header() const {
  std::string out = ipv6 ? "[" + host + "]" : host;
  const int default_port = scheme == "https" ? 443 : 80;
  if (port != default_port) out += ":" + std::to_string(port);
  return out;
}

std::string Url::referer() const { return text.substr(0, text.find('#')); }

Result<Url> parse_url(std::string_view text) {
  if (has_space_or_control(text)) {
    return invalid_url(text, "contains a space or a control character");
  }
  Result<UrlHandle> handle = new_handle();
  if (!handle.ok()) return std::move(handle.error());
  const std::string copy(text);
  CURLUcode code = curl_url_set(handle->get(), CURLUPART_URL, copy.c_str(), kParseFlags);
  if (code != CURLUE_OK) return invalid_url(text, curl_url_strerror(code));
  return finish(handle->get(), text);
}

Result<Url> resolve_url(const Url& base, std::string_view location) {
  if (has_space_or_control(location)) {
    // The server's own text: escaped, it cannot break the line it is logged in.
    return invalid_url(text::escape_controls(location), "contains a space or a control character");
  }
  Result<UrlHandle> handle = new_handle();
  if (!handle.ok()) return std::move(handle.error());
  CURLU* url = handle->get();
  CURLUcode code = curl_url_set(url, CURLUPART_URL, base.text.c_str(), kParseFlags);
  if (code != CURLUE_OK) return invalid_url(base.text, curl_url_strerror(code));
  const std::string copy(location);
  code = curl_url_set(url, CURLUPART_URL, copy.c_str(), kParseFlags);
  if (code != CURLUE_OK) return invalid_url(location, curl_url_strerror(code));
  return finish(url, location);
}

Result<ProxyEndpoint> parse_proxy_url(std::string_view text) {
  const auto refuse = [text](std::string why, bool hide_to_last_at = false) {
    std::string shown = hide_to_last_at ? redact_to_last_at(text) : redact_url(text);
    if (shown.size() > 200) {
      shown = shown.substr(0, 200) + "... (" + std::to_string(text.size()) + " bytes)";
    }
    return Error("invalid proxy url (" + shown + ")").because(std::move(why));
  };
  if (has_space_or_control(text)) return refuse("contains a space or a control character");
  Result<UrlHandle> handle = new_handle();
  if (!handle.ok()) return std::move(handle.error());
  CURLU* url = handle->get();
  // Without a scheme a proxy is http, whatever its host is called: libcurl's own guess would
  // take "ftp.corp" for an ftp proxy. libcurl writes the scheme back in lower case, whatever
  // case the setting has.
  const std::string copy = has_scheme(text) ? std::string(text) : "http://" + std::string(text);
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, copy.c_str(), kParseFlags);
  if (code != CURLUE_OK) return refuse(curl_url_strerror(code));
  ProxyEndpoint proxy;
  proxy.scheme = get_part(url, CURLUPART_SCHEME).value_or("");
  if (proxy.scheme != "http" && proxy.scheme != "https" && proxy.scheme != "socks4" &&
      proxy.scheme != "socks4a" && proxy.scheme != "socks5" && proxy.scheme != "socks5h") {
    return refuse("unsupported proxy scheme `" + proxy.scheme + "`");
  }
  if (get_part(url, CURLUPART_HOST).value_or("").empty()) return refuse("no host");
  // A proxy is a host and a port. Anything after them is most often a password with an
  // unencoded "/", "?" or "#" (libcurl reads "http://admin:2024/Secret@proxy" as host "admin",
  // port 2024): refused, and shown hidden up to the last "@", where such a password ends.
  const std::string path = get_part(url, CURLUPART_PATH).value_or("/");
  if ((path != "/" && !path.empty()) || get_part(url, CURLUPART_QUERY) ||
      get_part(url, CURLUPART_FRAGMENT)) {
    return refuse(
        "a proxy url has no path, query or fragment (percent-encode a `/`, `?`, `#` or `@` in "
        "its user name or password)",
        /*hide_to_last_at=*/true);
  }
  // Without a port, an http(s) proxy listens on its scheme's own port, as administrators
  // expect, not on libcurl's 1080 (which stays for socks, whose port it is).
  if (!get_part(url, CURLUPART_PORT) && (proxy.scheme == "http" || proxy.scheme == "https")) {
    const CURLUcode port =
        curl_url_set(url, CURLUPART_PORT, proxy.scheme == "http" ? "80" : "443", 0);
    if (port != CURLUE_OK) return refuse(curl_url_strerror(port));
  }
  proxy.user = get_part(url, CURLUPART_USER, CURLU_URLDECODE);
  proxy.password = get_part(url, CURLUPART_PASSWORD, CURLU_URLDECODE);
  curl_url_set(url, CURLUPART_USER, nullptr, 0);
  curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0);
  std::optional<std::string> written = get_part(url, CURLUPART_URL);
  if (!written) return refuse("cannot be written back");
  proxy.url = std::move(*written);
  return proxy;
}

namespace {

bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Where the authority starts as libcurl's URL parser finds it: after "scheme:" and one to three
// slashes, or at the start of a text without a scheme (which libcurl reads as a host, guessing
// the scheme).
size_t authority_start(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && is_scheme_char(text[at], at == 0)) ++at;
  if (at == 0 || at >= text.size() || text[at] != ':' || at + 1 >= text.size() ||
      text[at + 1] != '/') {
    return 0;
  }
  ++at;
  size_t slashes = 0;
  while (at < text.size() && text[at] == '/') {
    ++at;
    ++slashes;
  }
  return slashes <= 3 ? at : 0;
}

size_t last_at(std::string_view text, size_t start) {
  const size_t at = text.rfind('@');
  return at != std::string_view::npos && at < start ? std::string_view::npos : at;
}

// `text` with what stands between the authority's first ":" and the "@" at `at` as "***".
std::string hide_userinfo(std::string_view text, size_t start, size_t at) {
  if (at == std::string_view::npos) return std::string(text);
  const size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

bool libcurl_parses(std::string_view text) {
  Result<UrlHandle> handle = new_handle();
  if (!handle.ok()) return false;
  const std::string copy(text);
  for (const unsigned flags : {kParseFlags, kParseFlags | CURLU_GUESS_SCHEME}) {
    if (curl_url_set(handle->get(), CURLUPART_URL, copy.c_str(), flags) == CURLUE_OK) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string redact_url(std::string_view text) {
  const size_t start = authority_start(text);
  size_t at = std::string_view::npos;
  if (libcurl_parses(text)) {
    // libcurl's own split: the authority ends at the first "/", "?" or "#", and its userinfo at
    // the first "@" inside it.
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    at = text.substr(0, end).find('@', start);
  } else {
    // A text libcurl refuses has no parse to go by: whatever stands between the first ":" and
    // the last "@" may be a password with an unencoded "/", "?", "#" or "@" in it.
    at = last_at(text, start);
  }
  return hide_userinfo(text, start, at);
}

std::string redact_to_last_at(std::string_view text) {
  const size_t start = authority_start(text);
  return hide_userinfo(text, start, last_at(text, start));
}

std::string redact_text(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t colon = text.find(":/"); colon != std::string_view::npos;
       colon = text.find(":/", colon + 1)) {
    size_t begin = colon;
    while (begin > copied && is_scheme_char(text[begin - 1], false)) --begin;
    while (begin < colon && !is_scheme_char(text[begin], true)) ++begin;
    if (begin == colon) continue;
    size_t end = text.find_first_of(" \t\r\n'\"", colon);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(copied, begin - copied));
    out += redact_url(text.substr(begin, end - begin));
    copied = end;
    colon = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace agent::http
