#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace agent::http {

struct Header {
  std::string name;  // sent in lower case whatever the case given here
  std::string value;
};

enum class Method { kGet, kHead, kPost, kPut, kPatch, kDelete };

// The method as it goes out on the request line: "GET", "HEAD", ...
const char* method_name(Method method);

struct BasicAuth {
  std::string user;      // UTF-8
  std::string password;  // UTF-8, a secret
};

// A request body written while it goes out, for one too large to build whole first. It is read
// from the start once per transfer (again when a 307 or 308 repeats the request), so it must
// give the same bytes every time; size() is exactly how many that is.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t size() const = 0;
  // Back to the first byte.
  virtual void rewind() = 0;
  // Copies the next bytes into `buffer`: at most `capacity` (never 0), at least one while any
  // are left.
  virtual size_t read(char* buffer, size_t capacity) = 0;
};

struct Request {
  Method method = Method::kGet;
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // When set, the body comes from here instead of `body`; it must outlive send().
  BodySource* body_source = nullptr;
  std::optional<BasicAuth> basic_auth;  // sent as an `authorization` header
  // When false, an error answer (is_error_status) comes back with its status and headers but
  // the body is not read (callers that only report the status need not wait for, or hold, an
  // error page).
  bool read_error_body = true;
  // An error answer's body longer than this is not kept: the answer comes back with its status
  // and headers and an empty body, as without read_error_body (callers that look into an error
  // body for a reason it gives need only a small one).
  size_t error_body_limit = SIZE_MAX;
  // When true, every answer is judged at its head: the body is never read or waited for, so a
  // body that is cut or trickles cannot fail or delay the request. A connection whose body was
  // left unread is closed; one whose answer has no body stays in the pool.
  bool head_only = false;
  // When true, an answer whose head arrived but whose body could not be read in full (cut,
  // timed out, past the size cap) is still a Response, with `body_complete` false and no body:
  // for callers that judge by the status and only make use of a body when there is one.
  bool body_optional = false;
};

struct Response {
  int status = 0;
  std::string url;  // the URL that answered, after redirects
  std::vector<Header> headers;  // names in lower case
  std::string body;
  bool body_complete = true;  // false only for a `body_optional` request (see there)
};

// Everything a test may change; the agent itself always uses the defaults.
struct ClientOptions {
  std::chrono::milliseconds timeout{30'000};  // the whole request, body included
  std::optional<std::string> ca_bundle_pem;   // replaces the built-in roots (tests only)
  // A larger response body fails the request as a body-read error. Far above any page the
  // agent reads (a 500-asset page is about 1 MB), and it keeps one peer from making the agent
  // take gigabytes.
  size_t max_body_bytes = size_t{256} << 20;
  // A kept-alive connection that carries no request for this long is closed, whether or not
  // another request comes.
  std::chrono::milliseconds idle_connection_limit{90'000};
  // Run first in every libcurl callback the client installs, with the callback's name
  // ("header", "write", "read", "seek", "ssl context", "socket open", "socket close",
  // "prereq"): tests make it throw, to show that no exception ever reaches libcurl.
  std::function<void(std::string_view callback)> callback_hook;
};

// The one HTTP client of the process (libcurl underneath, one reused handle so connections are
// kept alive per host). Every HTTP status comes back as a Response; only transport problems
// (URL, resolution, connect, TLS, time-out, redirect limit, body read) are Errors.
// Requests are sent one at a time; the client is not for use from two threads at once.
//
// The Errors, whose URLs never show a password:
//   "builder error: invalid header value for `x-name`" (nothing was sent; values never shown)
//   "builder error: invalid url (URL): <why>"
//   "builder error: cannot set up the request: <libcurl's text>" (an option libcurl refused,
//     such as a proxy setting past its length limit; nothing was sent)
//   "error sending request for url (URL): <libcurl's text>: <its detail>"
//   "error reading response body for url (URL): <libcurl's text>: <its detail>"
//   "error reading response body for url (URL): conflicting content-length values"
//   "error reading response body for url (URL): malformed response head" (a status line
//     inside a head, a line that is not a `name: value` header)
//   "error sending request for url (URL): internal error in the HTTP client: <what>" (or
//     "error reading response body ..." once the head was in; a fault of the client's own)
//   "error following redirect for url (URL): too many redirects (more than 10)"
// A time-out has "operation timed out" as its first cause. Callers tell the failures apart by
// kind: a body-read error is ErrorKind::kBodyRead (an answer did arrive), a time-out before any
// answer kTimeOut, every other one kOther.
class HttpClient {
 public:
  static Result<HttpClient> create(const ClientOptions& options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  Result<Response> send(const Request& request);

  // A body the caller is done with (a page it has read): its memory holds the next answer's
  // body, when large enough, instead of being freed and a fresh block taken page after page.
  // It is kept for the next request only, its redirects included (freed after it, if its
  // answer did not need it), so a client between cycles holds none.
  void give_back(std::string body);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The shared client as `run_agent` builds it.
Result<HttpClient> build_http_client();

}  // namespace agent::http
