#include "core/error.h"

#include <cstdio>

#include "core/text.h"

namespace agent {

// Returns this same object, not a new one, so the result must be moved or copied out before the
// temporary it was called on ends.
Error&& Error::because(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

Error& Error::because(std::string cause) & {
  causes_.push_back(std::move(cause));
  return *this;
}

Error&& Error::because(const Error& inner) && {
  if (kind_ == ErrorKind::kOther) kind_ = inner.kind_;
  causes_.push_back(inner.context_);
  causes_.insert(causes_.end(), inner.causes_.begin(), inner.causes_.end());
  return std::move(*this);
}

Error Error::wrap(std::string outer) && {
  Error wrapped(std::move(outer), kind_);
  wrapped.causes_.reserve(causes_.size() + 1);
  wrapped.causes_.push_back(std::move(context_));
  for (std::string& cause : causes_) wrapped.causes_.push_back(std::move(cause));
  return wrapped;
}

namespace {

// No message of the program's comes near this; one that carries server text (a URL built from a
// server's identifier, an answer quoted whole) is cut here, with its length said.
constexpr size_t kMessageLimit = 4 * text::kLogValueLimit;

}  // namespace

std::string Error::chain() const {
  std::string out = text::capped(context_, kMessageLimit);
  for (const std::string& cause : causes_) {
    out += ": ";
    out += text::capped(cause, kMessageLimit);
  }
  return out;
}

namespace {

// Writes `message` so that every line after its first starts with `indent`.
void append_indented(std::string& out, const std::string& message, const std::string& indent) {
  for (char c : message) {
    out += c;
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string Error::report() const {
  std::string out = "Error: " + text::capped(context_, kMessageLimit) + "\n";
  if (causes_.empty()) return out;
  out += "\nCaused by:\n";
  if (causes_.size() == 1) {
    out += "    ";
    append_indented(out, text::capped(causes_.front(), kMessageLimit), "    ");
    out += "\n";
    return out;
  }
  for (size_t i = 0; i < causes_.size(); ++i) {
    char index[32];
    std::snprintf(index, sizeof index, "%5zu: ", i);
    out += index;
    append_indented(out, text::capped(causes_[i], kMessageLimit), "       ");
    out += "\n";
  }
  return out;
}

}  // namespace agent
