#include "http/fault.h"

#include <algorithm>
#include <string>

namespace agent::http {

void FirstFault::set(Fault fault, std::string_view what) noexcept {
  if (fault_ != Fault::kNone) return;
  fault_ = fault;
  const size_t kept = std::min(what.size(), sizeof what_ - 1);
  std::copy_n(what.data(), kept, what_);
  what_[kept] = '\0';
}

void FirstFault::stop() noexcept {
  clear();
  fault_ = Fault::kStopped;
}

void FirstFault::clear() noexcept {
  fault_ = Fault::kNone;
  what_[0] = '\0';
}

Error transfer_failure(const TransferEnd& end) {
  const std::string url(end.url);
  if (end.head_read) {
    return Error("error reading response body for url (" + url + ")", ErrorKind::kBodyRead);
  }
  return Error("error sending request for url (" + url + ")",
               end.timed_out ? ErrorKind::kTimeOut : ErrorKind::kOther);
}

Error fault_failure(const FirstFault& fault, TransferEnd end) {
  switch (fault.fault()) {
    case Fault::kNone:
    case Fault::kAnsweredAtHead: break;  // no failure: never asked for
    case Fault::kStopped: return stopped_failure(end.url);
    case Fault::kRepeatRefused:
      return transfer_failure(end).because("connection closed before any answer");
    case Fault::kConflictingLengths:
      end.head_read = false;
      return transfer_failure(end).because("conflicting content-length values");
    case Fault::kMalformedHead:
      end.head_read = false;
      return transfer_failure(end).because("malformed response head");
    case Fault::kCallbackThrew:
      return transfer_failure(end).because(std::string("internal error in the HTTP client: ") +
                                           fault.what());
    case Fault::kUploadShort:
      return transfer_failure(end).because("request body shorter than its content-length");
    case Fault::kBodyTooLarge:
      return transfer_failure(end).because("response body larger than " +
                                           std::to_string(end.body_limit) + " bytes");
  }
  return transfer_failure(end);
}

Error stopped_failure(std::string_view url) {
  return Error("error sending request for url (" + std::string(url) + ")", ErrorKind::kStopped)
      .because("the agent is stopping");
}

}  // namespace agent::http
