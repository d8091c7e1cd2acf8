#pragma once

#include <string>
#include <utility>
#include <vector>

namespace agent {

// A failure as a value: the context of the layer that gave up, then each deeper cause in order,
// from the outside in. No exception ever crosses a module boundary; this is what travels instead.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string context) : context_(std::move(context)) {}

  // Appends one cause behind the ones already held.
  Error&& because(std::string cause) &&;
  Error& because(std::string cause) &;
  // Appends all of another error's messages (its context first) as causes.
  Error&& because(const Error& inner) &&;
  // `outer` becomes the context; the current context and causes move behind it as causes.
  Error wrap(std::string outer) &&;

  const std::string& context() const { return context_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // "context: cause1: cause2", the form used inside log lines.
  std::string chain() const;
  // The console report: "Error: context", and when there are causes a blank line, "Caused by:"
  // and one line per cause (indented, or numbered when there are several). Ends with a newline.
  std::string report() const;

 private:
  std::string context_;
  std::vector<std::string> causes_;
};

}  // namespace agent
