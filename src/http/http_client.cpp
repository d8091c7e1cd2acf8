#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "http/ca_bundle.h"
#include "http/callback_guard.h"
#include "http/connection_pool.h"
#include "http/fault.h"
#include "http/hop_options.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/response_reader.h"
#include "http/tls_backend.h"
#include "http/transfer.h"
#include "http/url.h"
#include "platform/platform.h"

namespace agent::http {
namespace {

constexpr long kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 3;

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// As many kept-alive connections as curl_easy_perform keeps.
constexpr long kMaxConnections = 5;
// The longest a transfer's loop sleeps when libcurl names no sooner time: as curl_easy_perform.
constexpr int kLongestPollMs = 1000;
// Neither the header lines nor libcurl's texts can hold a secret: the reason alone.
Error setup_error(CURLcode code) {
  return Error("builder error")
      .because("cannot set up the request")
      .because(curl_easy_strerror(code));
}

// Whether the client can ever speak TLS to a proxy: every transfer takes its proxy from the
// settings read when the client was built, and from nowhere else.
TlsRoots::ProxyTls proxy_tls(const std::map<std::string, ProxyEndpoint>& endpoints) {
  const bool https = std::any_of(endpoints.begin(), endpoints.end(),
                                 [](const auto& entry) { return entry.second.scheme == "https"; });
  return https ? TlsRoots::ProxyTls::possible : TlsRoots::ProxyTls::never;
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(const ClientOptions& options)
      : guard(options.callback_hook),
        pool(options.idle_connection_limit),
        timeout(options.timeout),
        max_body_bytes(options.max_body_bytes) {}
  ~Impl();

  // Declared first, so that libcurl's handles, closed first, still find them.
  CallbackGuard guard;
  ConnectionPool pool;
  // The transfers run on a multi handle of the client's own, rather than in curl_easy_perform,
  // so that a stop can wake one (curl_multi_wakeup) from another thread. The multi handle keeps
  // the connections between requests.
  std::unique_ptr<CURLM, MultiFree> multi;
  std::unique_ptr<CURL, CurlFree> curl;
  const StopReceiver* stop = nullptr;
  ProxySettings proxies;
  // Each proxy setting as read when the client was built, by its text.
  std::map<std::string, ProxyEndpoint> proxy_endpoints;
  std::chrono::milliseconds timeout{0};
  size_t max_body_bytes = 0;
  char error_text[CURL_ERROR_SIZE] = {};

  // The roots every server and https proxy must chain to: the built-in bundle, or a test's.
  // The handle points at them; the destructor ends it first.
  std::string roots_override;
  std::optional<TlsRoots> roots;

  static int on_socket_open(void* self, curl_socket_t socket, curlsocktype purpose);
  static int on_socket_close(void* self, curl_socket_t socket);

  Result<void> configure(const ClientOptions& options);
  Result<Response> transfer(const Hop& hop, const Request& request,
                            std::chrono::steady_clock::time_point deadline);
  // Runs the handle's transfer to its end: its code, or nothing when it was given up because
  // `abandon` was set first. `active` gets the socket it ended on, if libcurl names one.
  std::optional<CURLcode> perform(const std::atomic<bool>& abandon,
                                  std::optional<ConnectionPool::Socket>& active);
  void forget_request();
};

HttpClient::Impl::~Impl() {
  pool.stop();
  curl.reset();
  multi.reset();  // closes the pooled connections through on_socket_close
}

int HttpClient::Impl::on_socket_open(void* self, curl_socket_t socket, curlsocktype purpose) {
  auto* impl = static_cast<Impl*>(self);
  return impl->guard.run("socket open", int{CURL_SOCKOPT_ERROR}, [&] {
    if (purpose != CURLSOCKTYPE_IPCXN) return int{CURL_SOCKOPT_OK};
#if LIBCURL_VERSION_NUM < 0x080900
    // libcurl before 8.9 has no option for the probe count; set it on each new socket instead.
    platform::set_keepalive_probes(static_cast<std::intptr_t>(socket), kKeepAliveProbes);
#endif
    impl->pool.opened(static_cast<ConnectionPool::Socket>(socket));
    return int{CURL_SOCKOPT_OK};
  });
}

// The socket is closed whatever the bookkeeping does: libcurl has let go of it.
int HttpClient::Impl::on_socket_close(void* self, curl_socket_t socket) {
  auto* impl = static_cast<Impl*>(self);
  const int forgotten = impl->guard.run("socket close", 1, [&] {
    impl->pool.closed(static_cast<ConnectionPool::Socket>(socket));
    return 0;
  });
  platform::close_socket(static_cast<std::intptr_t>(socket));
  return forgotten;
}

Result<void> HttpClient::Impl::configure(const ClientOptions& options) {
  CURL* handle = curl.get();
  if (options.ca_bundle_pem) roots_override = *options.ca_bundle_pem;
  roots.emplace(options.ca_bundle_pem ? std::string_view(roots_override) : builtin_ca_bundle());
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
#if LIBCURL_VERSION_NUM >= 0x080900
  set(CURLOPT_TCP_KEEPCNT, long{kKeepAliveProbes});
#endif
  set(CURLOPT_SOCKOPTFUNCTION, &Impl::on_socket_open);
  set(CURLOPT_SOCKOPTDATA, this);
  set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_socket_close);
  set(CURLOPT_CLOSESOCKETDATA, this);
  // libcurl's own check, for a connection it looks at before the idle closer got to it.
  set(CURLOPT_MAXAGE_CONN,
      std::max<long>(1, static_cast<long>((options.idle_connection_limit.count() + 999) / 1000)));
  // A timed-out name lookup is abandoned, not waited for: libcurl would otherwise join its
  // resolver thread, and a resolver that never answers would hold the request far past its
  // time limit. The thread ends, and frees what it holds, when the system resolver returns.
  set(CURLOPT_QUICK_EXIT, 1L);
  // The same check of the server's certificate and of an https proxy's: a chain to one of the
  // roots below and a name that matches, nothing else. Revocation is not checked: Schannel
  // would fetch revocation lists and OCSP answers itself, past the agent's proxy, and refuse
  // the connection when they cannot be had (or stall on a network that drops them); the
  // OpenSSL build checks no revocation either, so both builds decide alike.
  set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSL_OPTIONS, long{CURLSSLOPT_NO_REVOKE});
  set(CURLOPT_PROXY_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_OPTIONS, long{CURLSSLOPT_NO_REVOKE});
  if (code == CURLE_OK) code = roots->apply(handle, proxy_tls(proxy_endpoints));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Our headers (credentials among them) go to the server only, never to a proxy.
  set(CURLOPT_HEADEROPT, long{CURLHEADER_SEPARATE});
  set(CURLOPT_NOPROXY, "");
  if (code != CURLE_OK) {
    return Error("cannot set up the HTTP client").because(curl_easy_strerror(code));
  }
  return {};
}

// The header lists and the body are the request's: the handle must not point at any of them,
// nor at the transfer, once the request is over. Clearing a pointer option cannot fail.
void HttpClient::Impl::forget_request() {
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_PROXYHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  Transfer::forget(handle);
}

std::optional<CURLcode> HttpClient::Impl::perform(const std::atomic<bool>& abandon,
                                                  std::optional<ConnectionPool::Socket>& active) {
  CURLM* transfers = multi.get();
  CURL* handle = curl.get();
  CURLMcode multi_code = curl_multi_add_handle(transfers, handle);
  if (multi_code != CURLM_OK) {
    return multi_code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }
  // What curl_easy_perform does, with a look at the stop between steps: a wake-up ends the poll
  // at once, so a stop is seen the moment it happens, whatever the server does meanwhile (and
  // should a wake-up ever fail, within the poll's own limit of a second).
  std::optional<CURLcode> code = CURLE_OK;
  for (;;) {
    if (abandon.load()) {
      code.reset();
      break;
    }
    int running = 0;
    multi_code = curl_multi_perform(transfers, &running);
    if (multi_code != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      const CURLMsg* done = curl_multi_info_read(transfers, &left);
      if (done != nullptr && done->msg == CURLMSG_DONE) code = done->data.result;
      break;
    }
    multi_code = curl_multi_poll(transfers, nullptr, 0, kLongestPollMs, nullptr);
    if (multi_code != CURLM_OK) break;
  }
  if (multi_code != CURLM_OK) {
    code = multi_code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  }
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
      socket != CURL_SOCKET_BAD) {
    active = static_cast<ConnectionPool::Socket>(socket);
  }
  // An unfinished transfer's connection is closed here, with its name lookup, if one runs.
  curl_multi_remove_handle(transfers, handle);
  return code;
}

Result<Response> HttpClient::Impl::transfer(const Hop& hop, const Request& request,
                                            std::chrono::steady_clock::time_point deadline) {
  const StopReceiver* heeded = request.on_stop == OnStop::kAbandon ? stop : nullptr;
  if (heeded != nullptr && heeded->stopped()) return stopped_failure(hop.url.text);
  CURL* handle = curl.get();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const long left_ms = std::max<long>(1, static_cast<long>(left.count()));

  HeaderLines headers = server_header_lines(hop);
  if (headers.failed) return setup_error(CURLE_OUT_OF_MEMORY);
  const std::string chosen = choose_proxy(proxies, hop.url.scheme, hop.url.host, hop.url.port);
  const ProxyEndpoint* proxy = chosen.empty() ? nullptr : &proxy_endpoints.at(chosen);
  const bool http_proxy = proxy && (proxy->scheme == "http" || proxy->scheme == "https");
  const bool tunnel = http_proxy && hop.url.scheme == "https";
  // libcurl reads the proxy list for no other proxy, and without one it stays unset.
  HeaderLines proxy_headers;
  if (http_proxy) proxy_headers = proxy_header_lines(hop, *proxy, tunnel);
  if (proxy_headers.failed) return setup_error(CURLE_OUT_OF_MEMORY);

  CURLcode code = set_hop_options(handle, hop, proxy, headers, proxy_headers, left_ms);
  if (code != CURLE_OK) {
    forget_request();
    return setup_error(code);
  }

  guard.fault().clear();
  Transfer current(guard, ResponseReader(hop.url.text, request.body_policy, max_body_bytes),
                   hop.body_source);
  current.install(handle);
  error_text[0] = '\0';
  std::atomic<bool> abandon = false;
  std::optional<StopWatch> watch;
  if (heeded != nullptr) {
    watch.emplace(*heeded, [&abandon, transfers = multi.get()] {
      abandon = true;
      curl_multi_wakeup(transfers);
    });
  }
  pool.transfer_started();
  std::optional<ConnectionPool::Socket> active;
  const std::optional<CURLcode> done = perform(abandon, active);
  watch.reset();
  pool.transfer_ended(active);
  forget_request();
  if (!done) current.stopped();
  return current.finish(done.value_or(CURLE_ABORTED_BY_CALLBACK), hop.url, error_text);
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// libcurl's process-wide start (Winsock's too, on Windows) is made here and nowhere else, once
// for the process, as the TLS backend wants it (http/tls_backend.h). It is never undone:
// libcurl's global clean-up may not run while another thread uses libcurl, and at the process's
// end there is nothing it would give back that the system does not take back anyway.
Result<HttpClient> HttpClient::create(const ClientOptions& options) {
  static std::once_flag global_once;
  static CURLcode global_code = CURLE_OK;
  std::call_once(global_once, [] { global_code = start_curl(); });
  if (global_code != CURLE_OK) {
    return Error("cannot set up the HTTP client").because(curl_easy_strerror(global_code));
  }
  auto impl = std::make_unique<Impl>(options);
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) {
    return Error("cannot set up the HTTP client").because("curl_multi_init failed");
  }
  if (const CURLMcode code =
          curl_multi_setopt(impl->multi.get(), CURLMOPT_MAXCONNECTS, kMaxConnections);
      code != CURLM_OK) {
    return Error("cannot set up the HTTP client").because(curl_multi_strerror(code));
  }
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return Error("cannot set up the HTTP client").because("curl_easy_init failed");
  impl->proxies = read_proxy_settings(&platform::env);
  Result<std::map<std::string, ProxyEndpoint>> endpoints = read_proxy_endpoints(impl->proxies);
  if (!endpoints.ok()) {
    return Error("cannot set up the HTTP client").because(std::move(endpoints.error()));
  }
  impl->proxy_endpoints = std::move(endpoints.value());
  Result<void> configured = impl->configure(options);
  if (!configured.ok()) return std::move(configured.error());
  return HttpClient(std::move(impl));
}

Result<Response> HttpClient::send(const Request& request) {
  // Nothing is sent unless the whole request is well-formed.
  Result<std::vector<Header>> headers = wire_headers(request.headers);
  if (!headers.ok()) return std::move(headers.error());
  Result<Url> url = parse_url(request.url);
  if (!url.ok()) return std::move(url.error()).wrap("builder error");
  Hop hop{request.method, std::move(url.value()), std::move(headers.value()),
          request.body,   std::nullopt,           request.body_source};
  if (request.basic_auth) {
    hop.authorization = basic_authorization(request.basic_auth->user, request.basic_auth->password);
  } else if (hop.url.user || hop.url.password) {
    hop.authorization =
        basic_authorization(hop.url.user.value_or(""), hop.url.password.value_or(""));
  }
  const auto deadline = std::chrono::steady_clock::now() + impl_->timeout;
  for (int followed = 0;; ++followed) {
    Result<Response> answer = impl_->transfer(hop, request, deadline);
    if (!answer.ok()) return answer;
    const std::string* location = find_header(answer.value().headers, "location");
    if (!is_redirect(answer.value().status) || location == nullptr) return answer;
    if (request.redirects == RedirectPolicy::kRepeatOnly && !repeats_request(answer->status)) {
      return answer;
    }
    Result<Hop> next = follow_redirect(std::move(hop), answer.value().status, *location, followed);
    if (!next.ok()) return std::move(next.error());
    hop = std::move(next.value());
  }
}

void HttpClient::heed(const StopReceiver& stop) { impl_->stop = &stop; }

Result<HttpClient> build_http_client() { return HttpClient::create(); }

}  // namespace agent::http
