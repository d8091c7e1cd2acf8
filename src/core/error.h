#pragma once

#include <string>
#include <utility>
#include <vector>

namespace agent {

// What kind of failure an Error is, for the few callers that act on it: decisions are made by
// kind, never by message text, so rewording a message cannot change behaviour. The layer that
// knows sets it; the layers above carry it outward (see `because` and `wrap`).
enum class ErrorKind {
  kOther,
  // No answer within the request's time limit (the HTTP client; a time-out while a body is
  // being read is kBodyRead instead).
  kTimeOut,
  // An answer arrived but its body could not be read in full (the HTTP client).
  kBodyRead,
  // The answer's status was an error one, is_error_status (whoever judges the status).
  kStatus,
  // The agent is stopping: a wait was cut short by the stop (a collector's pacing wait), or a
  // request was abandoned by it or not sent at all (the HTTP client).
  kStopped,
};

// A failure as a value: the context of the layer that gave up, then each deeper cause in order,
// from the outside in. No exception ever crosses a module boundary; this is what travels instead.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string context, ErrorKind kind = ErrorKind::kOther)
      : context_(std::move(context)), kind_(kind) {}

  // Appends one cause behind the ones already held.
  Error&& because(std::string cause) &&;
  Error& because(std::string cause) &;
  // Appends all of another error's messages (its context first) as causes. An error of kind
  // kOther takes on the inner one's kind: giving up because of a deeper failure is still that
  // failure, unless this layer said what kind it is itself.
  Error&& because(const Error& inner) &&;
  // `outer` becomes the context; the current context and causes move behind it as causes. The
  // kind stays: it is the same failure, told from further out.
  Error wrap(std::string outer) &&;

  ErrorKind kind() const { return kind_; }
  const std::string& context() const { return context_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // "context: cause1: cause2", the form used inside log lines. Here and in report(), a message
  // longer than 4 KiB (only one that carries server text can be) is cut as text::capped cuts
  // it: its first 4,096 bytes, then "… (N bytes)".
  std::string chain() const;
  // The console report: "Error: context", and when there are causes a blank line, "Caused by:"
  // and one line per cause (indented, or numbered when there are several). Ends with a newline.
  std::string report() const;

 private:
  std::string context_;
  std::vector<std::string> causes_;
  ErrorKind kind_;
};

}  // namespace agent
