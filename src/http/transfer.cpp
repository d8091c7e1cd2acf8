#include "http/transfer.h"

#include <algorithm>
#include <cstdio>

namespace agent::http {
namespace {

// libcurl's own failure, with its text and its detail.
Error libcurl_failure(const TransferEnd& end, CURLcode code, const char* error_text) {
  Error error = transfer_failure(end).because(end.timed_out ? "operation timed out"
                                                            : curl_easy_strerror(code));
  // libcurl is never handed a password in a URL, but its texts are shown as any URL is.
  if (error_text[0] != '\0') error.because(redact_text(error_text));
  return error;
}

}  // namespace

Transfer::Transfer(CallbackGuard& guard, ResponseReader reader, BodySource* upload)
    : guard_(guard), reader_(std::move(reader)), upload_(upload) {
  if (upload_ != nullptr) {
    upload_->rewind();
    upload_left_ = upload_->size();
  }
}

void Transfer::install(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Transfer::on_read);
  curl_easy_setopt(handle, CURLOPT_READDATA, this);
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, this);
}

void Transfer::forget(CURL* handle) {
  for (const CURLoption data : {CURLOPT_PREREQDATA, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA,
                                CURLOPT_READDATA, CURLOPT_SEEKDATA}) {
    curl_easy_setopt(handle, data, static_cast<void*>(nullptr));
  }
}

int Transfer::on_prereq(void* self, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(self);
  return transfer->guard_.run("prereq", int{CURL_PREREQFUNC_ABORT}, [&] {
    if (++transfer->attempts_ == 1) return int{CURL_PREREQFUNC_OK};
    transfer->guard_.fault().set(Fault::kRepeatRefused);
    return int{CURL_PREREQFUNC_ABORT};
  });
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  return transfer->guard_.run("header", size_t{0}, [&] {
    return transfer->goes_on(transfer->reader_.take_header_line({data, length})) ? length : 0;
  });
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  return transfer->guard_.run("write", size_t{0}, [&] {
    return transfer->goes_on(transfer->reader_.take_body({data, length})) ? length : 0;
  });
}

bool Transfer::goes_on(Fault fault) {
  if (fault == Fault::kNone) return true;
  guard_.fault().set(fault);
  return false;
}

size_t Transfer::on_read(char* buffer, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  return transfer->guard_.run("read", size_t{CURL_READFUNC_ABORT},
                              [&] { return transfer->read_body(buffer, size * count); });
}

size_t Transfer::read_body(char* buffer, size_t capacity) {
  if (upload_ == nullptr) return 0;
  // Never more than the content-length announced, whatever the source would give.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, upload_left_));
  if (want == 0) return 0;
  const size_t got = upload_->read(buffer, want);
  if (got == 0 || got > want) {
    guard_.fault().set(Fault::kUploadShort);
    return CURL_READFUNC_ABORT;  // the peer would wait for bytes that never come
  }
  upload_left_ -= got;
  return got;
}

int Transfer::on_seek(void* self, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(self);
  return transfer->guard_.run("seek", int{CURL_SEEKFUNC_FAIL},
                              [&] { return transfer->seek_body(offset, origin); });
}

// libcurl rewinds the body itself only to send it again from the start.
int Transfer::seek_body(curl_off_t offset, int origin) {
  if (upload_ == nullptr || offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  upload_->rewind();
  upload_left_ = upload_->size();
  return CURL_SEEKFUNC_OK;
}

Result<Response> Transfer::finish(CURLcode code, const Url& url, const char* error_text) {
  // Only a socket callback can have seen a fault in a transfer libcurl finished, and nothing of
  // the answer depends on its sockets' bookkeeping.
  if (code == CURLE_OK) return reader_.take_response(true);
  FirstFault& fault = guard_.fault();
  // libcurl refuses some lines of a head itself (one without a colon, a folded first line)
  // before they reach the header callback: the same malformed head.
  if (reader_.head_started() && !reader_.head_done() &&
      (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_BAD_FUNCTION_ARGUMENT)) {
    fault.set(Fault::kMalformedHead);
  }
  const TransferEnd end{url.text, reader_.head_done(), code == CURLE_OPERATION_TIMEDOUT,
                        reader_.max_body_bytes()};
  // A request whose body is optional takes an answer whose head arrived whole, when nothing but
  // its body went wrong (cut, timed out, too large).
  const bool answered = end.head_read && reader_.policy().body_optional();
  switch (fault.fault()) {
    case Fault::kAnsweredAtHead: return reader_.take_response(false);
    case Fault::kNone:
      if (answered) return reader_.take_response(false);
      return libcurl_failure(end, code, error_text);
    case Fault::kBodyTooLarge:
      if (answered) return reader_.take_response(false);
      return fault_failure(fault, end);
    case Fault::kStopped:
    case Fault::kRepeatRefused:
    case Fault::kConflictingLengths:
    case Fault::kMalformedHead:
    case Fault::kCallbackThrew:
    case Fault::kUploadShort: return fault_failure(fault, end);
  }
  return fault_failure(fault, end);
}

}  // namespace agent::http
