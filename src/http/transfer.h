#pragma once

// One transfer as libcurl's callbacks see it: the answer's reader, the streamed request body,
// the refusal to send a request twice. Built for each transfer and pointed at by the handle
// only while it runs, so no state of one transfer reaches the next. What ends it early is one
// Fault, recorded by the first callback to see one (http/fault.h); its outcome follows from
// that fault alone.

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "core/result.h"
#include "http/callback_guard.h"
#include "http/request.h"
#include "http/response_reader.h"
#include "http/url.h"

namespace agent::http {

class Transfer {
 public:
  Transfer(CallbackGuard& guard, ResponseReader reader, BodySource* upload);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Points the handle's prereq, header, write, read and seek callbacks at this transfer;
  // forget() points them at nothing again. Neither can fail.
  void install(CURL* handle);
  static void forget(CURL* handle);

  // After libcurl ended the transfer with `code`: the answer, or the failure for `url` with
  // libcurl's own detail from `error_text`.
  Result<Response> finish(CURLcode code, const Url& url, const char* error_text);
  // A stop abandoned the transfer before libcurl ended it; finish then gives the stop's failure.
  void stopped() noexcept { guard_.fault().stop(); }

 private:
  static int on_prereq(void* self, char*, char*, int, int);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);
  size_t read_body(char* buffer, size_t capacity);
  int seek_body(curl_off_t offset, int origin);
  // Whether the transfer goes on after the reader said `fault`; records it when not.
  bool goes_on(Fault fault);

  CallbackGuard& guard_;
  ResponseReader reader_;
  // libcurl sends a request a second time, on a fresh connection, when a reused connection
  // closes before any answer. The first one may have been acted on (an ingest batch taken in),
  // so the second is refused here and the transfer fails instead.
  int attempts_ = 0;
  // The streamed body, and how much of it libcurl has still to take.
  BodySource* upload_;
  uint64_t upload_left_ = 0;
};

}  // namespace agent::http
