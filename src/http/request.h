#pragma once

// What one request sends, what the client does with its answer's body, and what comes back.

#include <cstddef>
#include <cstdint>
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

// What becomes of an answer: what the client reads of its body, and whether a refusal (an error
// status, or a 3xx the request does not follow) fails the request where it is judged
// (send_and_judge) or is handed back to the caller. One choice for each kind of request, the
// one knob a call has for its answer. The client itself hands every answer back.
class BodyPolicy {
 public:
  // Every answer's body is read, and every answer is handed back: the caller looks into an
  // error answer itself. An error answer's (is_error_status) body longer than
  // `error_body_limit` is not kept: the answer comes back with its status and headers and an
  // empty body (callers that look into an error body for a reason need only a small one).
  static BodyPolicy read(size_t error_body_limit = SIZE_MAX) {
    return BodyPolicy(Kind::kRead, error_body_limit);
  }
  // A success answer's body is read; an error answer's is neither read nor waited for, and the
  // answer is a refusal (callers that report an error by its status alone).
  static BodyPolicy success_only() { return BodyPolicy(Kind::kSuccessOnly, 0); }
  // As success_only, but an error answer is handed back with its status and headers, for a
  // caller that looks at them before it gives up on the answer (a 429's wait).
  static BodyPolicy error_heads() { return BodyPolicy(Kind::kErrorHeads, 0); }
  // Every answer is judged at its head: no body is read or waited for, so one that is cut or
  // trickles cannot fail or delay the request. A connection whose body was left unread is
  // closed; one whose answer has no body stays in the pool. A refusal fails.
  static BodyPolicy head_only() { return BodyPolicy(Kind::kHeadOnly, 0); }
  // As success_only (a refusal fails), and a success answer whose head arrived but whose body could
  // not be read in full (cut, timed out, past the size cap or past `body_limit`) still comes back,
  // with an empty body: for callers that judge by the status and use a body only when there is one.
  // A body announced longer than `body_limit` is not read or waited for at all.
  static BodyPolicy best_effort(size_t body_limit = SIZE_MAX) {
    return BodyPolicy(Kind::kBestEffort, 0, body_limit);
  }

  bool reads_error_body() const { return kind_ == Kind::kRead; }
  size_t error_body_limit() const { return error_body_limit_; }
  // The most of a body that is read, below the client's own cap.
  size_t body_limit() const { return body_limit_; }
  bool head_only_answer() const { return kind_ == Kind::kHeadOnly; }
  bool body_optional() const { return kind_ == Kind::kBestEffort; }
  // Whether a refusal fails the request where it is judged, rather than coming back.
  bool fails_refusal() const { return kind_ != Kind::kRead && kind_ != Kind::kErrorHeads; }
  bool operator==(const BodyPolicy&) const = default;

 private:
  enum class Kind { kRead, kSuccessOnly, kErrorHeads, kHeadOnly, kBestEffort };
  BodyPolicy(Kind kind, size_t error_body_limit, size_t body_limit = SIZE_MAX)
      : kind_(kind), error_body_limit_(error_body_limit), body_limit_(body_limit) {}
  Kind kind_;
  size_t error_body_limit_;
  size_t body_limit_;
};

// Which redirects the client follows for a request.
enum class RedirectPolicy {
  kFollow,  // every one, by the standard rules (see follow_redirect)
  // Only those that repeat the request as it is, method and body (307, 308); any other 3xx,
  // which would turn the request into a GET without its body, comes back as the answer: a
  // refusal, since the request was not taken in.
  kRepeatOnly,
};

// What a stop the client heeds (HttpClient::heed) does to a request.
enum class OnStop {
  kAbandon,  // not sent once the stop has happened; given up at once if it happens meanwhile
  kFinish,   // sent and finished as if there were no stop (bounded by the request's time limit)
};

struct Request {
  Method method = Method::kGet;
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // When set, the body comes from here instead of `body`; it must outlive send().
  BodySource* body_source = nullptr;
  std::optional<BasicAuth> basic_auth;  // sent as an `authorization` header
  BodyPolicy body_policy = BodyPolicy::read();
  RedirectPolicy redirects = RedirectPolicy::kFollow;
  OnStop on_stop = OnStop::kAbandon;

  // This request (a preset for one kind of request, say) sent to `url`.
  Request at(std::string url) const {
    Request copy = *this;
    copy.url = std::move(url);
    return copy;
  }
};

struct Response {
  int status = 0;
  std::string url;              // the URL that answered, after redirects
  std::vector<Header> headers;  // names in lower case
  std::string body;
};

// The value of the first header called `name`, or nullptr when there is none. Names compare
// exactly: give `name` in lower case for an answer's headers or a request's wire headers.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

// `text` with A-Z in lower case.
std::string lower_ascii(std::string_view text);

// A header name is a token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~, at least one.
bool valid_header_name(std::string_view name);

// A field value may hold tab and any byte from 0x20 up except DEL; CR, LF and NUL would let a
// value end the header (or the request) early.
bool valid_header_value(std::string_view value);

// The headers as they go out, names in lower case, or the "builder error" that refuses them
// before anything is sent: "invalid header name", or "invalid header value for `x-name`" (the
// value is never shown: it may be a secret).
Result<std::vector<Header>> wire_headers(const std::vector<Header>& headers);

}  // namespace agent::http
