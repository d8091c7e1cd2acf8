#pragma once

// What ended one transfer before libcurl would have, recorded once by whichever callback saw
// it first. Every fault makes its callback end the transfer, so anything seen after the first
// is only a consequence of it (the connection closed because the head was refused, say) and
// says nothing new: the first one decides the outcome, whatever libcurl's code says. Knows
// nothing of libcurl, so every outcome can be tested without a connection.

#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace agent::http {

enum class Fault {
  kNone,  // nothing did: libcurl finished the transfer, or failed it for a reason of its own
  // Not a failure: the reader ended the transfer on purpose once the head was in, the answer
  // being complete without its body (not wanted, or an error body past its limit).
  kAnsweredAtHead,
  kStopped,             // a stop abandoned it (kind ErrorKind::kStopped)
  kRepeatRefused,       // libcurl was about to send the request a second time
  kConflictingLengths,  // the head's content-length values disagree
  kMalformedHead,       // a head that cannot be read, whether the reader or libcurl refused it
  kCallbackThrew,       // a callback threw: a fault of the client's own
  kUploadShort,         // the body source gave out before its announced size
  kBodyTooLarge,        // the body went past the most the request reads
};

// One transfer's fault. Never allocates and never throws, so any callback can record into it.
class FirstFault {
 public:
  // Records `fault` (with `what` was thrown, for kCallbackThrew) unless one is recorded
  // already; kNone records nothing.
  void set(Fault fault, std::string_view what = {}) noexcept;
  // A stop is seen by the loop that runs the transfer, not by a callback, and the transfer it
  // abandons has not ended: a fault a callback recorded before did not end it (libcurl tries
  // the next address after a connection a callback refused), so the stop takes its place.
  void stop() noexcept;
  // Forgets the last transfer's fault; called as each transfer starts.
  void clear() noexcept;

  Fault fault() const noexcept { return fault_; }
  const char* what() const noexcept { return what_; }

 private:
  Fault fault_ = Fault::kNone;
  char what_[256] = {};
};

// How the transfer to `url` was when it ended, for the failure it ends in.
struct TransferEnd {
  std::string_view url;
  bool head_read = false;  // the final head arrived whole
  bool timed_out = false;  // libcurl gave up on the request's time limit
  size_t body_limit = 0;   // the most of a body the request reads
};

// The failure of a transfer that failed for no fault of the callbacks' (Fault::kNone), before
// libcurl's cause is put behind it: "error reading response body for url (URL)" of kind
// kBodyRead once a whole head was read (an answer did arrive), otherwise "error sending
// request for url (URL)" of kind kTimeOut after a time-out, kOther for anything else.
Error transfer_failure(const TransferEnd& end);

// The failure `fault` (any but kNone and kAnsweredAtHead) makes of the transfer, its cause
// saying what the fault was. A head that was refused is no answer, even when it was read to
// its end: each caller reports it as it reports a lost connection.
Error fault_failure(const FirstFault& fault, TransferEnd end);

// "error sending request for url (URL): the agent is stopping", kind kStopped: a request a
// stop abandoned, or kept from going out.
Error stopped_failure(std::string_view url);

}  // namespace agent::http
