#pragma once

// libcurl is C: an exception thrown inside one of its callbacks would unwind through its frames
// (or end the process where they have no unwind tables). So every callback the client installs
// runs its work through CallbackGuard::run, which catches everything, records what was thrown
// and returns the callback's abort value: the transfer ends and fails with the recorded text as
// its cause, like any other failed request. (tests/module_order/callbacks_guarded.py checks
// that every callback handed to libcurl does.)

#include <cstring>
#include <exception>
#include <functional>
#include <string_view>

namespace agent::http {

class CallbackGuard {
 public:
  // `hook` runs first in every callback, with the callback's name (tests make it throw).
  explicit CallbackGuard(std::function<void(std::string_view)> hook = {})
      : hook_(std::move(hook)) {}

  // Runs `work` and gives its value, or records the exception it threw and gives
  // `abort_value`.
  template <typename Value, typename Work>
  Value run(const char* callback, Value abort_value, Work&& work) noexcept {
    try {
      if (hook_) hook_(callback);
      return work();
    } catch (const std::exception& e) {
      record(e.what());
    } catch (...) {
      record("an exception of unknown type");
    }
    return abort_value;
  }

  // Forgets the last transfer's fault; called as each transfer starts.
  void clear() noexcept {
    failed_ = false;
    what_[0] = '\0';
  }
  bool failed() const noexcept { return failed_; }
  const char* what() const noexcept { return what_; }

 private:
  // Never allocates, so it cannot throw. The first fault is the one that ended the transfer.
  void record(const char* what) noexcept {
    if (failed_) return;
    failed_ = true;
    std::strncpy(what_, what, sizeof what_ - 1);
    what_[sizeof what_ - 1] = '\0';
  }

  std::function<void(std::string_view)> hook_;
  bool failed_ = false;
  char what_[256] = {};
};

}  // namespace agent::http
