#include "http/response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent::http {
namespace {

// Feeds `head` line by line (each with its line ending, as libcurl hands them over) and writes
// what came of it as one text: the verdict, then for a complete head the status, the headers and
// the length.
std::string read_head(std::string_view head) {
  ResponseHead reader;
  ResponseHead::Verdict verdict = ResponseHead::Verdict::kMore;
  while (!head.empty()) {
    const size_t end = head.find('\n');
    const size_t take = end == std::string_view::npos ? head.size() : end + 1;
    verdict = reader.take(head.substr(0, take));
    head.remove_prefix(take);
  }
  switch (verdict) {
    case ResponseHead::Verdict::kMore: return "more";
    case ResponseHead::Verdict::kMalformed: return "malformed";
    case ResponseHead::Verdict::kConflictingLengths: return "conflicting lengths";
    case ResponseHead::Verdict::kDone: break;
  }
  std::string out = "done " + std::to_string(reader.status());
  for (const Header& header : reader.headers()) {
    out += " [" + header.name + "=" + header.value + "]";
  }
  if (reader.content_length()) out += " length " + std::to_string(*reader.content_length());
  if (reader.has_transfer_encoding()) out += " transfer-encoding";
  return out;
}

TEST(ResponseHead, ReadsHeadsAndRefusesWhatIsNotOne) {
  struct Case {
    std::string head;
    std::string want;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\ncontent-type: x\r\ncontent-length: 2\r\n\r\n",
       "done 200 [content-type=x] [content-length=2] length 2"},
      {"HTTP/1.0 404\nX-A:  spaced \t\n\n", "done 404 [x-a=spaced]"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "done 204"},
      {"HTTP/1.1 200 OK\r\ncontent-type: x\r\ntransfer-encoding: chunked\r\n", "more"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n",
       "done 200 [transfer-encoding=chunked] transfer-encoding"},
      {"HTTP/1.1 200 OK\r\nempty:\r\n\r\n", "done 200 [empty=]"},
      // Blank folded lines add nothing; a folded rest joins its header with one space.
      {"HTTP/1.1 200 OK\r\ncontent-type: x\r\n \r\ncontent-length: 2\r\n\r\n",
       "done 200 [content-type=x] [content-length=2] length 2"},
      {"HTTP/1.1 200 OK\r\ncontent-type: x\r\n\t\r\n  \t \r\n\r\n", "done 200 [content-type=x]"},
      {"HTTP/1.1 200 OK\r\nx-list: a,\r\n \t b \r\n\r\n", "done 200 [x-list=a, b]"},
      {"HTTP/1.1 200 OK\r\nx-late:\r\n value\r\n\r\n", "done 200 [x-late=value]"},
      // Interim answers end, and only then a new head starts; the final one is what counts.
      {"HTTP/1.1 100 Continue\r\nx-early: 1\r\n\r\nHTTP/1.1 201 Created\r\nx-late: 2\r\n\r\n",
       "done 201 [x-late=2]"},
      {"HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 102\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "done 200"},
      // Lines after the final head are a chunked body's trailers: they change nothing.
      {"HTTP/1.1 200 OK\r\n\r\nx-trailer: 1\r\nHTTP/1.1 500 No\r\n\r\n", "done 200"},
      // A status line anywhere but at a head's start, or a line that is not a header.
      {"HTTP/1.1 200 OK\r\ncontent-length: 2\r\nHTTP/x: y\r\ncontent-length: 7\r\n\r\n",
       "malformed"},
      {"HTTP/1.1 200 OK\r\nx-a: 1\r\nHTTP/1.1 200 OK\r\n\r\n", "malformed"},
      {"HTTP/1.1 100 Continue\r\nx: 1\r\n\r\nnot a status line\r\n\r\n", "malformed"},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "malformed"},
      {"HTTP/1.1 200 OK\r\n: no name\r\n\r\n", "malformed"},
      {"HTTP/1.1 200 OK\r\nbad name: x\r\n\r\n", "malformed"},
      {"HTTP/1.1 200 OK\r\nname : x\r\n\r\n", "malformed"},
      {"HTTP/1.1 200 OK\r\n folded: first\r\n\r\n", "malformed"},
      {std::string("HTTP/1.1 200 OK\r\nx-a: b\0c\r\n\r\n", 27), "malformed"},
      {"HTTP/1.1 200 OK\r\nx-a: b\rc\r\n\r\n", "malformed"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 2\r\n 5\r\n\r\n", "malformed"},
      {"not http\r\n\r\n", "malformed"},
      {"\r\n", "malformed"},
      // Lengths that disagree leave the body's end unknown.
      {"HTTP/1.1 200 OK\r\ncontent-length: 4\r\ncontent-length: 9\r\n\r\n", "conflicting lengths"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 4, 4\r\ncontent-length: 04\r\n\r\n",
       "done 200 [content-length=4, 4] [content-length=04] length 4"},
      {"HTTP/1.1 200 OK\r\ncontent-length: x\r\n\r\n", "conflicting lengths"},
      // A length is at most 19 decimal digits, blanks around each member; nothing else.
      {"HTTP/1.1 200 OK\r\ncontent-length: 9999999999999999999\r\n\r\n",
       "done 200 [content-length=9999999999999999999] length 9999999999999999999"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 00000000000000000001\r\n\r\n", "conflicting lengths"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 3 ,\t3\r\n\r\n",
       "done 200 [content-length=3 ,\t3] length 3"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 3,\r\n\r\n", "conflicting lengths"},
      {"HTTP/1.1 200 OK\r\ncontent-length: +3\r\n\r\n", "conflicting lengths"},
      {"HTTP/1.1 200 OK\r\ncontent-length: -0\r\n\r\n", "conflicting lengths"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 3 3\r\n\r\n", "conflicting lengths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(c.want, read_head(c.head));
  }
}

TEST(ResponseHead, StatusLineIsHttpAVersionBlanksAndThreeDigits) {
  struct Case {
    std::string line;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},          {"HTTP/1.1  500 Internal Server Error", 500},
      {"HTTP/1.1 \t503 Service", 503},   {"HTTP/1.1 999", 999},
      {"HTTP/1.0 600 Beyond", 600},      {"HTTP/1.1 099 Low", std::nullopt},
      {"HTTP/1.1 20", std::nullopt},     {"HTTP/1.1 2000", std::nullopt},
      {"HTTP/1.1 200OK", std::nullopt},  {"HTTP/1.1", std::nullopt},
      {"HTTP/ 200", std::nullopt},       {"HTTP/1.1 -20", std::nullopt},
      {"http/1.1 200 OK", std::nullopt}, {"HTTP/1.1 200 O\x01K", std::nullopt},
      {"HTTP/1.1 +20 x", std::nullopt},  {"HTTP/1.1 2 0 x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, read_status_line(c.line));
  }
}

}  // namespace
}  // namespace agent::http
