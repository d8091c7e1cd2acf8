#include "http/redirect.h"

#include <algorithm>
#include <utility>

namespace agent::http {
namespace {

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
