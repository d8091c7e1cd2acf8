#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "http/ca_bundle.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/url.h"
#include "platform/platform.h"

namespace agent::http {
namespace {

constexpr long kIdleConnectionSeconds = 90;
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

std::string_view method_name(Method method) {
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

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

#if LIBCURL_VERSION_NUM < 0x080900
// libcurl before 8.9 has no option for the probe count; set it on each new socket instead.
int set_socket_options(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    platform::set_keepalive_probes(static_cast<std::intptr_t>(socket), kKeepAliveProbes);
  }
  return CURL_SOCKOPT_OK;
}
#endif

}  // namespace

struct HttpClient::Impl {
  std::unique_ptr<CURL, CurlFree> curl;
  ProxySettings proxies;
  std::chrono::milliseconds timeout{0};
  char error_text[CURL_ERROR_SIZE] = {};

  // Filled by the callbacks during one transfer.
  Response response;
  bool head_done = false;
  bool read_error_body = true;
  size_t error_body_limit = SIZE_MAX;
  bool keep_body = true;
  size_t max_body_bytes = 0;
  bool stopped_after_head = false;
  bool body_too_large = false;
  // libcurl sends a request a second time, on a fresh connection, when a reused connection
  // closes before any answer. The first one may have been acted on (an ingest batch taken in),
  // so the second is refused here and the transfer fails instead.
  int attempts = 0;
  bool repeat_refused = false;

  static int on_prereq(void* self, char*, char*, int, int);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);

  Result<void> configure(const ClientOptions& options);
  Result<Response> transfer(const Hop& hop, std::chrono::steady_clock::time_point deadline);
  void forget_request();
  Error transfer_error(CURLcode code, const Url& url) const;
};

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
    const size_t space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int status = 0;
      for (char c : line.substr(space + 1, 3)) status = status * 10 + (c - '0');
      impl->response.status = status;
    }
    return length;
  }
  if (line.empty()) {
    if (impl->response.status < 200) return length;
    impl->head_done = true;
    if (!impl->read_error_body && impl->response.status >= 400) {
      impl->stopped_after_head = true;
      return 0;  // ends the transfer before any of the body is read
    }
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
  if (header.name == "content-length") {
    size_t expected = 0;
    for (char c : header.value) {
      if (c < '0' || c > '9' || expected > kMaxReserve) break;
      expected = expected * 10 + static_cast<size_t>(c - '0');
    }
    impl->response.body.reserve(std::min(expected, kMaxReserve));
  }
  impl->response.headers.push_back(std::move(header));
  return length;
}

size_t HttpClient::Impl::on_body(char* data, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  const size_t length = size * count;
  if (!impl->keep_body) return length;
  if (impl->response.status >= 400 &&
      impl->response.body.size() + length > impl->error_body_limit) {
    impl->stopped_after_head = true;
    return 0;  // ends the transfer; the answer goes back without its body
  }
  if (impl->response.body.size() + length > impl->max_body_bytes) {
    impl->body_too_large = true;
    return 0;  // ends the transfer: a peer must not decide how much memory the agent takes
  }
  impl->response.body.append(data, length);
  return length;
}

Result<void> HttpClient::Impl::configure(const ClientOptions& options) {
  CURL* handle = curl.get();
  const std::string_view roots = options.ca_bundle_pem ? *options.ca_bundle_pem
                                                       : builtin_ca_bundle();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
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
#else
  set(CURLOPT_SOCKOPTFUNCTION, &set_socket_options);
#endif
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  // Schannel has no CA folder and answers CURLE_NOT_BUILT_IN: then there is nothing to clear.
  if (code == CURLE_OK) {
    const CURLcode capath = curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    if (capath != CURLE_NOT_BUILT_IN) code = capath;
  }
  set(CURLOPT_CAINFO_BLOB, &blob);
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
  if (code != CURLE_OK) {
    return Error("cannot set up the HTTP client").because(curl_easy_strerror(code));
  }
  return {};
}

Error HttpClient::Impl::transfer_error(CURLcode code, const Url& url) const {
  const std::string what = head_done ? "error reading response body for url ("
                                     : "error sending request for url (";
  ErrorKind kind = ErrorKind::kOther;
  if (head_done) {
    kind = ErrorKind::kBodyRead;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    kind = ErrorKind::kTimeOut;
  }
  Error error(what + url.text + ")", kind);
  if (repeat_refused) return error.because("connection closed before any answer");
  if (body_too_large) {
    return error.because("response body larger than " + std::to_string(max_body_bytes) +
                         " bytes");
  }
  error.because(code == CURLE_OPERATION_TIMEDOUT ? "operation timed out"
                                                 : curl_easy_strerror(code));
  if (error_text[0] != '\0') error.because(error_text);
  return error;
}

// The header list and the body are the request's: the handle must not point at either once
// the request is over. Clearing a pointer option cannot fail.
void HttpClient::Impl::forget_request() {
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
}

Result<Response> HttpClient::Impl::transfer(const Hop& hop,
                                            std::chrono::steady_clock::time_point deadline) {
  CURL* handle = curl.get();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const long left_ms = std::max<long>(1, static_cast<long>(left.count()));

  // Every header curl would add by itself is either given here in lower case or suppressed.
  curl_slist* raw = nullptr;
  bool listed = true;
  const auto add = [&raw, &listed](const std::string& line) {
    if (!listed) return;
    curl_slist* longer = curl_slist_append(raw, line.c_str());
    if (longer == nullptr) {
      listed = false;
      return;
    }
    raw = longer;
  };
  HeaderList list;
  // libcurl always writes its own Host header with a capital letter, even when given one; the
  // empty "Host:" switches it off, and ours then goes out like any other header.
  add("Host:");
  add("host: " + hop.url.host_header());
  if (!find_header(hop.headers, "accept")) add("accept: */*");
  if (hop.authorization) add("authorization: " + *hop.authorization);
  for (const Header& header : hop.headers) {
    if (header.name == "host" || header.name == "content-length") continue;
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  const bool sends_body = hop.method == Method::kPost || hop.method == Method::kPut ||
                          hop.method == Method::kPatch || !hop.body.empty();
  if (sends_body && hop.method != Method::kHead) {
    add("content-length: " + std::to_string(hop.body.size()));
  }
  if (!find_header(hop.headers, "content-type")) add("Content-Type:");
  add("Expect:");
  list.reset(raw);
  // Neither the header lines nor the libcurl texts below can hold a secret: the reason alone.
  if (!listed) {
    return Error("builder error").because("cannot set up the request").because(
        curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }

  // Any option refused (libcurl refuses a string past its input limit, a proxy setting among
  // them) stops the request here: sent anyway, it would go out with the option unset.
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  const std::string proxy =
      choose_proxy(proxies, hop.url.scheme, hop.url.host, hop.url.port);
  set(CURLOPT_URL, hop.url.text.c_str());
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_HTTPPROXYTUNNEL, proxy.empty() || hop.url.scheme != "https" ? 0L : 1L);
  set(CURLOPT_HTTPHEADER, list.get());
  set(CURLOPT_TIMEOUT_MS, left_ms);
  set(CURLOPT_CONNECTTIMEOUT_MS, left_ms);
  set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (hop.method == Method::kHead) {
    set(CURLOPT_NOBODY, 1L);
  } else if (!sends_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_NOBODY, 0L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    set(CURLOPT_POSTFIELDS, hop.body.data());
  }
  const bool named_method = hop.method == Method::kPut || hop.method == Method::kPatch ||
                            hop.method == Method::kDelete || (hop.method == Method::kGet && sends_body);
  if (named_method) {
    // libcurl copies option strings, so a temporary is fine here.
    set(CURLOPT_CUSTOMREQUEST, std::string(method_name(hop.method)).c_str());
  }
  if (code != CURLE_OK) {
    forget_request();
    return Error("builder error").because("cannot set up the request").because(
        curl_easy_strerror(code));
  }

  response = Response{};
  response.url = hop.url.text;
  head_done = false;
  stopped_after_head = false;
  body_too_large = false;
  attempts = 0;
  repeat_refused = false;
  error_text[0] = '\0';
  code = curl_easy_perform(handle);
  forget_request();
  if (code == CURLE_WRITE_ERROR && stopped_after_head) {
    response.body.clear();
    return std::move(response);
  }
  if (code != CURLE_OK) return transfer_error(code, hop.url);
  return std::move(response);
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const ClientOptions& options) {
  static std::once_flag global_once;
  static CURLcode global_code = CURLE_OK;
  std::call_once(global_once, [] { global_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_code != CURLE_OK) {
    return Error("cannot set up the HTTP client").because(curl_easy_strerror(global_code));
  }
  auto impl = std::make_unique<Impl>();
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return Error("cannot set up the HTTP client").because("curl_easy_init failed");
  impl->timeout = options.timeout;
  impl->max_body_bytes = options.max_body_bytes;
  impl->proxies = read_proxy_settings(&platform::env);
  Result<void> configured = impl->configure(options);
  if (!configured.ok()) return std::move(configured.error());
  return HttpClient(std::move(impl));
}

Result<Response> HttpClient::send(const Request& request) {
  // Nothing is sent unless the whole request is well-formed.
  Hop hop{request.method, {}, {}, request.body, std::nullopt};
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
  impl_->keep_body = request.keep_body;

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

Result<HttpClient> build_http_client() { return HttpClient::create(); }

}  // namespace agent::http
