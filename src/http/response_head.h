#pragma once

// An answer's head read line by line, as libcurl hands the lines over: the status line, the
// header lines, the blank line that ends the head; any interim (1xx) heads come first. Pure: it
// takes bytes and gives the status, the headers and a verdict, so every rule can be tested (and
// fuzzed) without a connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace agent::http {

class ResponseHead {
 public:
  enum class Verdict {
    kMore,                // take the next line
    kDone,                // the final head is complete: status(), headers(), content_length()
    kMalformed,           // not a head that can be read: nothing of the answer can be trusted
    kConflictingLengths,  // content-length values that disagree: the body's end is unknown
  };

  // One line with or without its line ending. Only the end of an interim head starts a new
  // head; a status line anywhere else, or any line that is not a `name: value` header (or
  // the folded rest of one), makes the answer malformed. Once the verdict is kMalformed or
  // kConflictingLengths it stays so; lines after the final head (a chunked body's trailers)
  // change nothing.
  Verdict take(std::string_view line);

  Verdict verdict() const { return verdict_; }
  // Whether any line was taken: a status line arrived.
  bool started() const { return started_; }
  int status() const { return status_; }
  // In the order received, names in lower case, values without surrounding blanks; a folded
  // line is joined to its header's value with one space.
  const std::vector<Header>& headers() const { return headers_; }
  std::vector<Header> take_headers() { return std::move(headers_); }
  std::optional<uint64_t> content_length() const { return content_length_; }
  bool has_transfer_encoding() const { return has_transfer_encoding_; }

 private:
  Verdict take_header(std::string_view line);

  Verdict verdict_ = Verdict::kMore;
  bool started_ = false;
  bool at_head_start_ = true;
  int status_ = 0;
  std::vector<Header> headers_;
  std::optional<uint64_t> content_length_;
  bool has_transfer_encoding_ = false;
};

// The status of a status line such as "HTTP/1.1 200 OK": "HTTP/", a version, blanks, three
// digits, then the end or a blank and any reason. Nothing when the line is not one.
std::optional<int> read_status_line(std::string_view line);

}  // namespace agent::http
