#pragma once

// libcurl is C: an exception thrown inside one of its callbacks would unwind through its frames
// (or end the process where they have no unwind tables). So every callback the client installs
// runs its work through CallbackGuard::run, which catches everything, records what was thrown
// as the transfer's fault and returns the callback's abort value: the transfer ends and fails
// with the recorded text as its cause, like any other failed request. The guard holds the fault
// of the transfer under way, since every callback (the client's socket ones too) runs through
// it: whichever sees a fault first records it here. (tests/module_order/callbacks_guarded.py checks
// that every callback handed to libcurl does.)

#include <exception>
#include <functional>
#include <string_view>

#include "http/fault.h"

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
      fault_.set(Fault::kCallbackThrew, e.what());
    } catch (...) {
      fault_.set(Fault::kCallbackThrew, "an exception of unknown type");
    }
    return abort_value;
  }

  // The fault of the transfer under way: cleared as each transfer starts, first-wins after.
  FirstFault& fault() noexcept { return fault_; }

 private:
  std::function<void(std::string_view)> hook_;
  FirstFault fault_;
};

}  // namespace agent::http
