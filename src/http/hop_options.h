#pragma once

// What libcurl is told for one hop: the header lines that go to the server and to an http(s)
// proxy itself, the URL, the proxy, the method and the body. Every header libcurl would add by
// itself is either given here in lower case or switched off, so the request goes out exactly as
// these lines say.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "http/proxy.h"
#include "http/hop.h"

namespace agent::http {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A header list built line by line: once a line cannot be added, the rest are not either and
// the list as a whole has failed (libcurl is out of memory).
struct HeaderLines {
  std::unique_ptr<curl_slist, SlistFree> list;
  bool failed = false;

  void add(const std::string& line);
};

// Whether `hop` sends a body (and with it a content-length).
bool sends_body(const Hop& hop);

// The server's lines: host, accept unless the hop has one, the authorization, the hop's own
// headers, the content-length of a body, and the switches that keep libcurl's own
// Content-Type and Expect off.
HeaderLines server_header_lines(const Hop& hop);

// What goes to an http(s) proxy itself, in the tunnel's CONNECT (`tunnel`) or beside a plain
// request: its credentials in lower case, and none of libcurl's unasked `Proxy-Connection:
// Keep-Alive`.
HeaderLines proxy_header_lines(const Hop& hop, const ProxyEndpoint& proxy, bool tunnel);

// Sets the handle's options for `hop` through `proxy` (nullptr: direct), with `left_ms` of
// the request's time left. Any option refused (libcurl refuses a string past its input limit)
// stops there and its code comes back: sent anyway, the request would go out with it unset.
// The handle then points at `headers`, `proxy_headers` and the hop's body.
CURLcode set_hop_options(CURL* handle, const Hop& hop, const ProxyEndpoint* proxy,
                         const HeaderLines& headers, const HeaderLines& proxy_headers,
                         long left_ms);

}  // namespace agent::http
