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
#include "core/stop_signal.h"
#include "http/request.h"

namespace agent::http {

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
  // ("header", "write", "read", "seek", "socket open", "socket close", "prereq"): tests make
  // it throw, to show that no exception ever reaches libcurl.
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
//   "error sending request for url (URL): conflicting content-length values"
//   "error sending request for url (URL): malformed response head" (a status line inside a
//     head, a line that is not a `name: value` header): a head too broken to judge is no answer
//   "error sending request for url (URL): internal error in the HTTP client: <what>" (or
//     "error reading response body ..." once the head was in; a fault of the client's own)
//   "error following redirect for url (URL): too many redirects (more than 10)"
//   "error sending request for url (URL): the agent is stopping" (kind kStopped: see heed)
// A time-out has "operation timed out" as its first cause. Callers tell the failures apart by
// kind: a body-read error is ErrorKind::kBodyRead (an answer did arrive), a time-out before any
// answer kTimeOut, every other one kOther.
class HttpClient {
 public:
  static Result<HttpClient> create(const ClientOptions& options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The request, its redirects followed; its body policy says what is read of the answer.
  Result<Response> send(const Request& request);

  // From now on, a request that is to be abandoned on a stop (Request::on_stop) is not sent
  // once `stop` has happened, and one under way is given up the moment it happens, whatever
  // the server does: either fails with kind ErrorKind::kStopped. `stop` must outlive the
  // client's requests.
  void heed(const StopReceiver& stop);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The shared client as `run_agent` builds it.
Result<HttpClient> build_http_client();

}  // namespace agent::http
