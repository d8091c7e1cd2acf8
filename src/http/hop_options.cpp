#include "http/hop_options.h"

namespace agent::http {
void HeaderLines::add(const std::string& line) {
  if (failed) return;
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (longer == nullptr) {
    failed = true;  // the list so far is still whole, and freed with `list`
    return;
  }
  (void)list.release();
  list.reset(longer);
}

bool sends_body(const Hop& hop) {
  return hop.method == Method::kPost || hop.method == Method::kPut ||
         hop.method == Method::kPatch || !hop.body.empty() || hop.body_source != nullptr;
}

HeaderLines server_header_lines(const Hop& hop) {
  HeaderLines headers;
  // libcurl always writes its own Host header with a capital letter, even when given one; the
  // empty "Host:" switches it off, and ours then goes out like any other header.
  headers.add("Host:");
  headers.add("host: " + hop.url.host_header());
  if (!find_header(hop.headers, "accept")) headers.add("accept: */*");
  if (hop.authorization) headers.add("authorization: " + *hop.authorization);
  for (const Header& header : hop.headers) {
    if (header.name == "host" || header.name == "content-length") continue;
    headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (sends_body(hop) && hop.method != Method::kHead) {
    const uint64_t size = hop.body_source ? hop.body_source->size() : hop.body.size();
    headers.add("content-length: " + std::to_string(size));
  }
  if (!find_header(hop.headers, "content-type")) headers.add("Content-Type:");
  headers.add("Expect:");
  return headers;
}

HeaderLines proxy_header_lines(const Hop& hop, const ProxyEndpoint& proxy, bool tunnel) {
  HeaderLines headers;
  headers.add("Proxy-Connection:");
  if (tunnel) {
    // The CONNECT's own host header, which libcurl would write with a capital letter.
    headers.add("host: " + (hop.url.ipv6 ? "[" + hop.url.host + "]" : hop.url.host) + ":" +
                std::to_string(hop.url.port));
  }
  if (proxy.user || proxy.password) {
    headers.add("proxy-authorization: " +
                basic_authorization(proxy.user.value_or(""), proxy.password.value_or("")));
  }
  return headers;
}

CURLcode set_hop_options(CURL* handle, const Hop& hop, const ProxyEndpoint* proxy,
                         const HeaderLines& headers, const HeaderLines& proxy_headers,
                         long left_ms) {
  const bool http_proxy = proxy && (proxy->scheme == "http" || proxy->scheme == "https");
  const bool tunnel = http_proxy && hop.url.scheme == "https";
  // Any option refused (libcurl refuses a string past its input limit) stops the request here:
  // sent anyway, it would go out with the option unset.
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  // A socks proxy takes its credentials in its own handshake, which only libcurl can do.
  const bool socks_login = proxy && !http_proxy && (proxy->user || proxy->password);
  set(CURLOPT_PROXYUSERNAME, socks_login ? proxy->user.value_or("").c_str() : nullptr);
  set(CURLOPT_PROXYPASSWORD, socks_login ? proxy->password.value_or("").c_str() : nullptr);
  set(CURLOPT_PROXYHEADER, proxy_headers.list.get());
  set(CURLOPT_URL, hop.url.text.c_str());
  set(CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  set(CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
  set(CURLOPT_HTTPHEADER, headers.list.get());
  set(CURLOPT_TIMEOUT_MS, left_ms);
  set(CURLOPT_CONNECTTIMEOUT_MS, left_ms);
  set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  const bool with_body = sends_body(hop);
  if (hop.method == Method::kHead) {
    set(CURLOPT_NOBODY, 1L);
  } else if (!with_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    const uint64_t body_size = hop.body_source ? hop.body_source->size() : hop.body.size();
    set(CURLOPT_NOBODY, 0L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    if (hop.body_source == nullptr) {
      set(CURLOPT_POSTFIELDS, hop.body.data());
    } else {
      // No fields: libcurl takes the body from the read callback, in pieces, as the socket
      // takes them.
      set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
      set(CURLOPT_POST, 1L);
    }
  }
  const bool named_method = hop.method == Method::kPut || hop.method == Method::kPatch ||
                            hop.method == Method::kDelete ||
                            (hop.method == Method::kGet && with_body);
  if (named_method) set(CURLOPT_CUSTOMREQUEST, method_name(hop.method));
  return code;
}

}  // namespace agent::http
