#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "http/ca_bundle.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/status.h"
#include "http/url.h"
#include "platform/platform.h"
#include "platform/tls_roots.h"

namespace agent::http {
namespace {

constexpr long kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 3;
// A server's content-length is trusted only this far when reserving room for the body.
constexpr size_t kMaxReserve = size_t{64} << 20;

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// A header list built line by line: once a line cannot be added, the rest are not either and
// the list as a whole has failed.
struct HeaderLines {
  HeaderList list;
  bool failed = false;

  void add(const std::string& line) {
    if (failed) return;
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) {
      failed = true;  // the list so far is still whole, and freed with `list`
      return;
    }
    (void)list.release();
    list.reset(longer);
  }
};

// Neither the header lines nor libcurl's texts can hold a secret: the reason alone.
Error setup_error(CURLcode code) {
  return Error("builder error").because("cannot set up the request").because(
      curl_easy_strerror(code));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

// Field values may hold tab and any byte from 0x20 up except DEL; CR, LF and NUL would let a
// value end the header (or the request) early.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

// The values of every content-length header of one answer agree (a list such as "5, 5" counts
// as its members). Anything else leaves the body's end unknown: RFC 9112 makes that an
// unrecoverable framing error, never "the last one wins".
bool add_content_length(std::string_view value, std::optional<uint64_t>& length) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty() || item.size() > 19) return false;
    uint64_t number = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (length && *length != number) return false;
    length = number;
    start = end + 1;
  }
  return true;
}

}  // namespace

const char* method_name(Method method) {
  switch (method) {
    case Method::kGet: return "GET";
    case Method::kHead: return "HEAD";
    case Method::kPost: return "POST";
    case Method::kPut: return "PUT";
    case Method::kPatch: return "PATCH";
    case Method::kDelete: return "DELETE";
  }
  return "GET";
}

struct HttpClient::Impl {
  ~Impl();

  std::unique_ptr<CURL, CurlFree> curl;
  ProxySettings proxies;
  // Each proxy setting as read when the client was built, by its text.
  std::map<std::string, ProxyEndpoint> proxy_endpoints;
  std::chrono::milliseconds timeout{0};
  char error_text[CURL_ERROR_SIZE] = {};

  // The roots every server and https proxy must chain to: the built-in bundle, or a test's.
  // The handle points at them; the destructor ends it first.
  std::string roots_override;
  std::optional<platform::TlsRoots> roots;

  // A body given back by the caller, whose memory the next answer's body takes.
  std::string spare_body;
  // Filled by the callbacks during one transfer.
  Response response;
  bool head_done = false;
  bool read_error_body = true;
  size_t error_body_limit = SIZE_MAX;
  bool head_only = false;
  bool body_optional = false;
  size_t max_body_bytes = 0;
  bool stopped_after_head = false;
  bool body_too_large = false;
  std::optional<uint64_t> content_length;
  bool has_transfer_encoding = false;
  bool conflicting_lengths = false;
  // libcurl sends a request a second time, on a fresh connection, when a reused connection
  // closes before any answer. The first one may have been acted on (an ingest batch taken in),
  // so the second is refused here and the transfer fails instead.
  int attempts = 0;
  bool repeat_refused = false;
  // The streamed body of this transfer, and how much of it libcurl has still to take.
  BodySource* upload = nullptr;
  uint64_t upload_left = 0;
  bool upload_short = false;

  // The pool's sockets and when each last carried a request. libcurl only looks at a pooled
  // connection's age when it next makes a request, so a thread of ours ends connections that
  // have been idle too long on time; libcurl then finds them dead and closes them itself.
  std::mutex pool_mutex;
  std::condition_variable pool_wake;
  std::map<curl_socket_t, std::chrono::steady_clock::time_point> last_used;
  bool transferring = false;
  bool stopping = false;
  // When the closer thread wakes next by itself (max while it waits to be told). A transfer
  // wakes it only to move that earlier: two wake-ups per request would cost more than the
  // request's own work on a fast network.
  std::chrono::steady_clock::time_point closer_wakes_at =
      std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds idle_limit{0};
  std::thread idle_closer;

  static int on_prereq(void* self, char*, char*, int, int);
  void make_room(uint64_t announced);
  void take_spare(size_t expected);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_socket_open(void* self, curl_socket_t socket, curlsocktype purpose);
  static int on_socket_close(void* self, curl_socket_t socket);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);

  Result<void> configure(const ClientOptions& options);
  void close_idle_connections();
  void mark_transfer(bool started);
  Result<Response> transfer(const Hop& hop, std::chrono::steady_clock::time_point deadline);
  void forget_request();
  Error transfer_error(CURLcode code, const Url& url) const;
};

HttpClient::Impl::~Impl() {
  if (idle_closer.joinable()) {
    {
      std::lock_guard lock(pool_mutex);
      stopping = true;
    }
    pool_wake.notify_all();
    idle_closer.join();
  }
  curl.reset();  // closes the pooled connections through on_socket_close
}

int HttpClient::Impl::on_socket_open(void* self, curl_socket_t socket, curlsocktype purpose) {
  auto* impl = static_cast<Impl*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
#if LIBCURL_VERSION_NUM < 0x080900
  // libcurl before 8.9 has no option for the probe count; set it on each new socket instead.
  platform::set_keepalive_probes(static_cast<std::intptr_t>(socket), kKeepAliveProbes);
#endif
  std::lock_guard lock(impl->pool_mutex);
  impl->last_used[socket] = std::chrono::steady_clock::now();
  return CURL_SOCKOPT_OK;
}

int HttpClient::Impl::on_socket_close(void* self, curl_socket_t socket) {
  auto* impl = static_cast<Impl*>(self);
  {
    std::lock_guard lock(impl->pool_mutex);
    impl->last_used.erase(socket);
  }
  platform::close_socket(static_cast<std::intptr_t>(socket));
  return 0;
}

// Runs on its own thread for the client's life, asleep until the next pooled connection comes
// due; never while a transfer runs, so libcurl never finds a socket ended under it.
void HttpClient::Impl::close_idle_connections() {
  std::unique_lock lock(pool_mutex);
  while (!stopping) {
    auto due = std::chrono::steady_clock::time_point::max();
    if (!transferring) {
      for (const auto& [socket, used] : last_used) due = std::min(due, used + idle_limit);
    }
    closer_wakes_at = due;
    if (due == std::chrono::steady_clock::time_point::max()) {
      pool_wake.wait(lock);
      continue;
    }
    pool_wake.wait_until(lock, due);
    closer_wakes_at = std::chrono::steady_clock::time_point::max();
    if (stopping || transferring) continue;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = last_used.begin(); it != last_used.end();) {
      if (now - it->second < idle_limit) {
        ++it;
        continue;
      }
      platform::shutdown_socket(static_cast<std::intptr_t>(it->first));
      it = last_used.erase(it);
    }
  }
}

// A transfer's start needs no wake-up: the closer looks at `transferring` whenever it wakes.
void HttpClient::Impl::mark_transfer(bool started) {
  bool wake = false;
  {
    std::lock_guard lock(pool_mutex);
    transferring = started;
    if (started) return;
    curl_socket_t active = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl.get(), CURLINFO_ACTIVESOCKET, &active) == CURLE_OK &&
        active != CURL_SOCKET_BAD) {
      if (auto found = last_used.find(active); found != last_used.end()) {
        found->second = std::chrono::steady_clock::now();
      }
    }
    for (const auto& [socket, used] : last_used) wake = wake || used + idle_limit < closer_wakes_at;
  }
  if (wake) pool_wake.notify_all();
}

int HttpClient::Impl::on_prereq(void* self, char*, char*, int, int) {
  auto* impl = static_cast<Impl*>(self);
  if (++impl->attempts == 1) return CURL_PREREQFUNC_OK;
  impl->repeat_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

size_t HttpClient::Impl::on_header(char* data, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer or the final one. Only the last one counts.
    impl->response.headers.clear();
    impl->response.status = 0;
    impl->content_length.reset();
    impl->has_transfer_encoding = false;
    return length;
  }
  if (line.empty()) {
    // libcurl's reading of the status line, which it has checked; the line's bytes are not
    // read again here.
    long status = 0;
    curl_easy_getinfo(impl->curl.get(), CURLINFO_RESPONSE_CODE, &status);
    impl->response.status = static_cast<int>(status);
    if (impl->response.status < 200) return length;
    impl->head_done = true;
    if (impl->head_only) {
      const bool bodiless = impl->response.status == 204 || impl->response.status == 304 ||
                            (impl->content_length == uint64_t{0} && !impl->has_transfer_encoding);
      if (bodiless) return length;  // the connection stays in the pool
      impl->stopped_after_head = true;
      return 0;  // ends the transfer, and with it the connection, before the body
    }
    if (!impl->read_error_body && is_error_status(impl->response.status)) {
      impl->stopped_after_head = true;
      return 0;  // ends the transfer before any of the body is read
    }
    if (impl->content_length) impl->make_room(*impl->content_length);
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !impl->response.headers.empty()) {
    std::string& value = impl->response.headers.back().value;
    value += ' ';
    value += line.substr(line.find_first_not_of(" \t"));
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  Header header{lower_ascii(line.substr(0, colon)), std::string(value)};
  if (header.name == "transfer-encoding") impl->has_transfer_encoding = true;
  if (header.name == "content-length" &&
      !add_content_length(header.value, impl->content_length)) {
    impl->conflicting_lengths = true;
    return 0;  // the answer's framing is broken: nothing of it can be trusted
  }
  impl->response.headers.push_back(std::move(header));
  return length;
}

// Room for a body whose length the head announced, taken once the head is in and its body is
// to be read.
void HttpClient::Impl::make_room(uint64_t announced) {
  // An error body longer than its limit is dropped unread.
  if (is_error_status(response.status) && announced > error_body_limit) return;
  const auto expected = static_cast<size_t>(std::min<uint64_t>(announced, kMaxReserve));
  take_spare(expected);
  // A little beyond the length (within the cap), so that the next page, a few bytes longer,
  // still fits when this body is given back.
  if (response.body.capacity() < expected) {
    response.body.reserve(std::min({expected + expected / 8, kMaxReserve, max_body_bytes}));
  }
}

// The body given back becomes this answer's when it can hold `expected` bytes and the body
// so far cannot. An error body does not take it: its answer would carry a page-sized block
// for a few bytes of reason, for as long as the caller keeps it. Nor does a redirect's, which
// is dropped with its hop: the body given back is kept for the page the request ends on.
void HttpClient::Impl::take_spare(size_t expected) {
  if (is_error_status(response.status) || is_redirect(response.status)) return;
  if (spare_body.capacity() < expected || response.body.capacity() >= expected) return;
  response.body = std::move(spare_body);
  spare_body = std::string();
  response.body.clear();
}

size_t HttpClient::Impl::on_body(char* data, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  const size_t length = size * count;
  std::string& body = impl->response.body;
  if (is_error_status(impl->response.status) && body.size() + length > impl->error_body_limit) {
    impl->stopped_after_head = true;
    return 0;  // ends the transfer; the answer goes back without its body
  }
  if (body.size() + length > impl->max_body_bytes) {
    impl->body_too_large = true;
    return 0;  // ends the transfer: a peer must not decide how much memory the agent takes
  }
  if (body.empty()) impl->take_spare(length);  // no length was announced
  if (body.size() + length > body.capacity()) {
    // Grow as the string would, but never past the cap: the last step up is not a doubling.
    body.reserve(std::min(std::max(body.capacity() * 2, body.size() + length),
                          impl->max_body_bytes));
  }
  body.append(data, length);
  return length;
}

size_t HttpClient::Impl::on_read(char* buffer, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  if (impl->upload == nullptr) return 0;
  // Never more than the content-length announced, whatever the source would give.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size * count, impl->upload_left));
  if (want == 0) return 0;
  const size_t got = impl->upload->read(buffer, want);
  if (got == 0 || got > want) {
    impl->upload_short = true;
    return CURL_READFUNC_ABORT;  // the peer would wait for bytes that never come
  }
  impl->upload_left -= got;
  return got;
}

// libcurl rewinds the body itself only to send it again from the start.
int HttpClient::Impl::on_seek(void* self, curl_off_t offset, int origin) {
  auto* impl = static_cast<Impl*>(self);
  if (impl->upload == nullptr || offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  impl->upload->rewind();
  impl->upload_left = impl->upload->size();
  return CURL_SEEKFUNC_OK;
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
  set(CURLOPT_MAXAGE_CONN, std::max<long>(1, static_cast<long>((idle_limit.count() + 999) / 1000)));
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
  if (code == CURLE_OK) code = roots->apply(handle);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Our headers (credentials among them) go to the server only, never to a proxy.
  set(CURLOPT_HEADEROPT, long{CURLHEADER_SEPARATE});
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_PREREQFUNCTION, &Impl::on_prereq);
  set(CURLOPT_PREREQDATA, this);
  set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_READFUNCTION, &Impl::on_read);
  set(CURLOPT_READDATA, this);
  set(CURLOPT_SEEKFUNCTION, &Impl::on_seek);
  set(CURLOPT_SEEKDATA, this);
  if (code != CURLE_OK) {
    return Error("cannot set up the HTTP client").because(curl_easy_strerror(code));
  }
  return {};
}

Error HttpClient::Impl::transfer_error(CURLcode code, const Url& url) const {
  const bool reading = head_done || conflicting_lengths;
  const std::string what = reading ? "error reading response body for url ("
                                   : "error sending request for url (";
  ErrorKind kind = ErrorKind::kOther;
  if (reading) {
    kind = ErrorKind::kBodyRead;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    kind = ErrorKind::kTimeOut;
  }
  Error error(what + url.text + ")", kind);
  if (repeat_refused) return error.because("connection closed before any answer");
  if (conflicting_lengths) return error.because("conflicting content-length values");
  if (upload_short) return error.because("request body shorter than its content-length");
  if (body_too_large) {
    return error.because("response body larger than " + std::to_string(max_body_bytes) +
                         " bytes");
  }
  error.because(code == CURLE_OPERATION_TIMEDOUT ? "operation timed out"
                                                 : curl_easy_strerror(code));
  // libcurl is never handed a password in a URL, but its texts are shown as any URL is.
  if (error_text[0] != '\0') error.because(redact_text(error_text));
  return error;
}

// The header list and the body are the request's: the handle must not point at either once
// the request is over. Clearing a pointer option cannot fail.
void HttpClient::Impl::forget_request() {
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_PROXYHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  upload = nullptr;
}

Result<Response> HttpClient::Impl::transfer(const Hop& hop,
                                            std::chrono::steady_clock::time_point deadline) {
  CURL* handle = curl.get();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const long left_ms = std::max<long>(1, static_cast<long>(left.count()));

  // Every header curl would add by itself is either given here in lower case or suppressed.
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
  const bool sends_body = hop.method == Method::kPost || hop.method == Method::kPut ||
                          hop.method == Method::kPatch || !hop.body.empty() ||
                          hop.body_source != nullptr;
  const uint64_t body_size = hop.body_source ? hop.body_source->size() : hop.body.size();
  if (sends_body && hop.method != Method::kHead) {
    headers.add("content-length: " + std::to_string(body_size));
  }
  if (!find_header(hop.headers, "content-type")) headers.add("Content-Type:");
  headers.add("Expect:");
  if (headers.failed) return setup_error(CURLE_OUT_OF_MEMORY);

  const std::string chosen =
      choose_proxy(proxies, hop.url.scheme, hop.url.host, hop.url.port);
  const ProxyEndpoint* proxy = nullptr;
  if (!chosen.empty()) proxy = &proxy_endpoints.at(chosen);
  const bool http_proxy = proxy && (proxy->scheme == "http" || proxy->scheme == "https");
  const bool tunnel = http_proxy && hop.url.scheme == "https";
  // What goes to an http(s) proxy itself, in the tunnel's CONNECT or beside a plain request:
  // its credentials in lower case, and none of libcurl's unasked `Proxy-Connection:
  // Keep-Alive`. libcurl reads this list for no other proxy, and without one it stays unset.
  HeaderLines proxy_headers;
  if (http_proxy) {
    proxy_headers.add("Proxy-Connection:");
    if (tunnel) {
      // The CONNECT's own host header, which libcurl would write with a capital letter.
      proxy_headers.add("host: " + (hop.url.ipv6 ? "[" + hop.url.host + "]" : hop.url.host) +
                        ":" + std::to_string(hop.url.port));
    }
    if (proxy->user || proxy->password) {
      const std::string login =
          basic_authorization(proxy->user.value_or(""), proxy->password.value_or(""));
      proxy_headers.add("proxy-authorization: " + login);
    }
  }
  if (proxy_headers.failed) return setup_error(CURLE_OUT_OF_MEMORY);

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
  if (hop.method == Method::kHead) {
    set(CURLOPT_NOBODY, 1L);
  } else if (!sends_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_NOBODY, 0L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    if (hop.body_source == nullptr) {
      set(CURLOPT_POSTFIELDS, hop.body.data());
    } else {
      // No fields: libcurl takes the body from on_read, in pieces, as the socket takes them.
      set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
      set(CURLOPT_POST, 1L);
    }
  }
  const bool named_method = hop.method == Method::kPut || hop.method == Method::kPatch ||
                            hop.method == Method::kDelete || (hop.method == Method::kGet && sends_body);
  if (named_method) set(CURLOPT_CUSTOMREQUEST, method_name(hop.method));
  if (code != CURLE_OK) {
    forget_request();
    return setup_error(code);
  }

  response = Response{};
  response.url = hop.url.text;
  head_done = false;
  stopped_after_head = false;
  body_too_large = false;
  content_length.reset();
  has_transfer_encoding = false;
  conflicting_lengths = false;
  attempts = 0;
  repeat_refused = false;
  upload_short = false;
  upload = hop.body_source;
  if (upload != nullptr) {
    upload->rewind();
    upload_left = body_size;
  }
  error_text[0] = '\0';
  mark_transfer(true);
  code = curl_easy_perform(handle);
  mark_transfer(false);
  forget_request();
  if (code == CURLE_WRITE_ERROR && stopped_after_head) {
    std::string().swap(response.body);
    return std::move(response);
  }
  if (code != CURLE_OK) {
    // Whatever arrived of a failed answer (up to the body cap) is released now, not when the
    // next request starts. (Assigning an empty string would keep the buffer.)
    std::string().swap(response.body);
    // A badly framed answer is no answer at all; its head is not to be trusted either.
    if (body_optional && head_done && !conflicting_lengths && !repeat_refused &&
        !upload_short) {
      response.body_complete = false;
      return std::move(response);
    }
    response = Response{};
    return transfer_error(code, hop.url);
  }
  return std::move(response);
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// libcurl's process-wide start (Winsock's too, on Windows) is made here and nowhere else, once
// for the process, with the TLS library kept from reading the machine's settings before libcurl
// starts it. It is never undone: libcurl's global clean-up may not run while another thread
// uses libcurl, and at the process's end there is nothing it would give back.
Result<HttpClient> HttpClient::create(const ClientOptions& options) {
  static std::once_flag global_once;
  static CURLcode global_code = CURLE_OK;
  std::call_once(global_once, [] {
    platform::isolate_tls_library();
    global_code = curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (global_code != CURLE_OK) {
    return Error("cannot set up the HTTP client").because(curl_easy_strerror(global_code));
  }
  auto impl = std::make_unique<Impl>();
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return Error("cannot set up the HTTP client").because("curl_easy_init failed");
  impl->timeout = options.timeout;
  impl->max_body_bytes = options.max_body_bytes;
  impl->idle_limit = options.idle_connection_limit;
  impl->proxies = read_proxy_settings(&platform::env);
  const std::pair<const std::optional<std::string>*, const std::string*> settings[] = {
      {&impl->proxies.all, &impl->proxies.all_variable},
      {&impl->proxies.http, &impl->proxies.http_variable},
      {&impl->proxies.https, &impl->proxies.https_variable},
  };
  for (const auto& [value, variable] : settings) {
    std::string text = setting_text(*value);
    if (text.empty()) continue;
    Result<ProxyEndpoint> proxy = parse_proxy_url(text);
    if (!proxy.ok()) {
      return Error("cannot set up the HTTP client")
          .because(std::move(proxy.error()).wrap(*variable + " is not a usable proxy"));
    }
    impl->proxy_endpoints.emplace(std::move(text), std::move(proxy.value()));
  }
  Result<void> configured = impl->configure(options);
  if (!configured.ok()) return std::move(configured.error());
  Impl* pool = impl.get();
  impl->idle_closer = std::thread([pool] { pool->close_idle_connections(); });
  return HttpClient(std::move(impl));
}

Result<Response> HttpClient::send(const Request& request) {
  // The body given back is kept for this one request, whichever of its hops takes it, and
  // freed however the request ends.
  struct SpareFree {
    std::string& spare;
    ~SpareFree() { std::string().swap(spare); }
  } spare_free{impl_->spare_body};
  // Nothing is sent unless the whole request is well-formed.
  Hop hop{request.method, {}, {}, request.body, std::nullopt, request.body_source};
  for (const Header& header : request.headers) {
    if (!valid_header_name(header.name)) {
      return Error("builder error").because("invalid header name");
    }
    std::string name = lower_ascii(header.name);
    if (!valid_header_value(header.value)) {
      return Error("builder error").because("invalid header value for `" + name + "`");
    }
    hop.headers.push_back({std::move(name), header.value});
  }
  Result<Url> url = parse_url(request.url);
  if (!url.ok()) return std::move(url.error()).wrap("builder error");
  hop.url = std::move(url.value());
  if (request.basic_auth) {
    hop.authorization = basic_authorization(request.basic_auth->user,
                                            request.basic_auth->password);
  } else if (hop.url.user || hop.url.password) {
    hop.authorization = basic_authorization(hop.url.user.value_or(""),
                                            hop.url.password.value_or(""));
  }
  impl_->read_error_body = request.read_error_body;
  impl_->error_body_limit = request.error_body_limit;
  impl_->head_only = request.head_only;
  impl_->body_optional = request.body_optional;

  const auto deadline = std::chrono::steady_clock::now() + impl_->timeout;
  for (int followed = 0;; ++followed) {
    Result<Response> answer = impl_->transfer(hop, deadline);
    if (!answer.ok()) return answer;
    const std::string* location = find_header(answer.value().headers, "location");
    if (!is_redirect(answer.value().status) || location == nullptr) return answer;
    Result<Hop> next = follow_redirect(std::move(hop), answer.value().status, *location, followed);
    if (!next.ok()) return std::move(next.error());
    hop = std::move(next.value());
  }
}

void HttpClient::give_back(std::string body) {
  body.clear();
  impl_->spare_body = std::move(body);
}

Result<HttpClient> build_http_client() { return HttpClient::create(); }

}  // namespace agent::http
