#include "http/transfer.h"

#include <algorithm>
#include <cstdio>

namespace agent::http {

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
    transfer->repeat_refused_ = true;
    return int{CURL_PREREQFUNC_ABORT};
  });
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  return transfer->guard_.run("header", size_t{0}, [&] {
    return transfer->reader_.take_header_line(std::string_view(data, length)) ? length : 0;
  });
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const size_t length = size * count;
  return transfer->guard_.run("write", size_t{0}, [&] {
    return transfer->reader_.take_body(std::string_view(data, length)) ? length : 0;
  });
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
    upload_short_ = true;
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
  if (code == CURLE_WRITE_ERROR && reader_.stopped_after_head() && !guard_.failed()) {
    return reader_.take_response(false);
  }
  // libcurl refuses some lines of a head itself (one without a colon, a folded first line)
  // before they reach the header callback: the same malformed head.
  if (reader_.head_started() && !reader_.head_done() &&
      (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_BAD_FUNCTION_ARGUMENT)) {
    reader_.refused_by_libcurl();
  }
  if (code == CURLE_OK) return reader_.take_response(true);
  // A badly framed answer is no answer at all; its head is not to be trusted either.
  const bool answered = reader_.head_done() && !head_refused() && !repeat_refused_ &&
                        !upload_short_ && !guard_.failed();
  Response response = reader_.take_response(false);
  if (answered && reader_.policy().body_optional()) return response;
  return error(code, url, error_text);
}

// Both are found before the head is done, and the head then never is.
bool Transfer::head_refused() const {
  return reader_.conflicting_lengths() || reader_.malformed_head();
}

Error Transfer::error(CURLcode code, const Url& url, const char* error_text) const {
  // Only a head that was read whole is an answer: one too broken to judge fails the request as
  // one that got none, so each caller reports it as it reports a lost connection.
  const bool reading = reader_.head_done() && !head_refused();
  const std::string what = reading ? "error reading response body for url ("
                                   : "error sending request for url (";
  ErrorKind kind = ErrorKind::kOther;
  if (reading) {
    kind = ErrorKind::kBodyRead;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    kind = ErrorKind::kTimeOut;
  }
  Error error(what + url.text + ")", kind);
  if (repeat_refused_) return error.because("connection closed before any answer");
  if (reader_.conflicting_lengths()) return error.because("conflicting content-length values");
  if (reader_.malformed_head()) return error.because("malformed response head");
  if (guard_.failed()) {
    return error.because(std::string("internal error in the HTTP client: ") + guard_.what());
  }
  if (upload_short_) return error.because("request body shorter than its content-length");
  if (reader_.body_too_large()) {
    return error.because("response body larger than " + std::to_string(reader_.max_body_bytes()) +
                         " bytes");
  }
  error.because(code == CURLE_OPERATION_TIMEDOUT ? "operation timed out"
                                                 : curl_easy_strerror(code));
  // libcurl is never handed a password in a URL, but its texts are shown as any URL is.
  if (error_text[0] != '\0') error.because(redact_text(error_text));
  return error;
}

}  // namespace agent::http
