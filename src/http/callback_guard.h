#pragma once

// libcurl is C: an exception thrown inside one of its callbacks would unwind through its frames
// (or end the process where they have no unwind tables). So every callback the client installs
// runs its work through `guarded`, which catches everything, records what was thrown and returns
// the callback's abort value: the transfer ends and fails with the recorded text as its cause,
// like any other failed request.

#include <cstddef>
#include <cstring>
#include <exception>

namespace agent::http {

// What a callback threw during one transfer. Recording never allocates, so it cannot throw.
class CallbackFault {
 public:
  void record(const char* what) noexcept {
    if (failed_) return;  // the first failure is the one that ended the transfer
    failed_ = true;
    std::strncpy(what_, what, sizeof what_ - 1);
    what_[sizeof what_ - 1] = '\0';
  }
  void clear() noexcept {
    failed_ = false;
    what_[0] = '\0';
  }
  bool failed() const noexcept { return failed_; }
  const char* what() const noexcept { return what_; }

 private:
  bool failed_ = false;
  char what_[256] = {};
};

// Runs `work` and gives its value, or records the exception it threw and gives `abort_value`.
template <typename Value, typename Work>
Value guarded(CallbackFault& fault, Value abort_value, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    fault.record(e.what());
  } catch (...) {
    fault.record("an exception of unknown type");
  }
  return abort_value;
}

}  // namespace agent::http
