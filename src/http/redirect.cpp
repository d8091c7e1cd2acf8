#include "http/redirect.h"

#include <algorithm>
#include <utility>

namespace agent::http {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Headers that carry credentials for the host they were meant for, dropped when a redirect
// leaves that host. The vCenter session header is one of them in all but name.
bool is_credential_header(const std::string& name) {
  return name == "authorization" || name == "cookie" || name == "proxy-authorization" ||
         name == "www-authenticate" || name == "vmware-api-session-id";
}

void remove_headers(std::vector<Header>& headers, auto predicate) {
  headers.erase(std::remove_if(headers.begin(), headers.end(), predicate), headers.end());
}

}  // namespace

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(user.size() + 1 + password.size());
  credentials += user;
  credentials += ':';
  credentials += password;
  return "Basic " + base64(credentials);
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool repeats_request(int status) { return status == 307 || status == 308; }

Result<Hop> follow_redirect(Hop hop, int status, std::string_view location, int followed) {
  const std::string context = "error following redirect for url (" + hop.url.text + ")";
  if (followed >= kMaxRedirects) {
    return Error(context).because("too many redirects (more than " + std::to_string(kMaxRedirects) +
                                  ")");
  }
  Result<Url> next = resolve_url(hop.url, location);
  if (!next.ok()) return std::move(next.error()).wrap(context);

  if (status == 301 || status == 302 || status == 303) {
    if (hop.method != Method::kHead) hop.method = Method::kGet;
    hop.body = {};
    hop.body_source = nullptr;
    remove_headers(hop.headers, [](const Header& h) {
      return h.name == "content-type" || h.name == "content-length" ||
             h.name == "transfer-encoding";
    });
  }
  if (next->scheme != hop.url.scheme || next->host != hop.url.host || next->port != hop.url.port) {
    remove_headers(hop.headers, [](const Header& h) { return is_credential_header(h.name); });
    hop.authorization.reset();
  }
  remove_headers(hop.headers, [](const Header& h) { return h.name == "referer"; });
  if (!(hop.url.scheme == "https" && next->scheme == "http")) {
    hop.headers.push_back({"referer", hop.url.referer()});
  }
  if (next->user || next->password) {
    hop.authorization = basic_authorization(next->user.value_or(""), next->password.value_or(""));
  }
  hop.url = std::move(next.value());
  return hop;
}

}  // namespace agent::http
