#include "http/status.h"

#include <gtest/gtest.h>

namespace agent::http {
namespace {

TEST(Status, ErrorsNameTheCodeAndPhrase) {
  EXPECT_EQ("HTTP status client error (401 Unauthorized) for url (http://h/x)",
            status_error(401, "http://h/x"));
  EXPECT_EQ("HTTP status server error (500 Internal Server Error) for url (http://h/x)",
            status_error(500, "http://h/x"));
  EXPECT_EQ("HTTP status server error (599) for url (http://h/x)", status_error(599, "http://h/x"));
  EXPECT_EQ("HTTP status client error (404 Not Found) for url (https://u:***@h/x)",
            status_error(404, "https://u:pw@h/x"));
  EXPECT_EQ("Content Too Large", reason_phrase(413));
  EXPECT_EQ("Too Many Requests", reason_phrase(429));
  EXPECT_EQ("", reason_phrase(418));
  EXPECT_EQ("", reason_phrase(0));
}

TEST(Status, ErrorStatusesAreFourHundredToFiveNinetyNine) {
  for (int status = 100; status < 700; ++status) {
    SCOPED_TRACE(status);
    EXPECT_EQ(status >= 400 && status <= 599, is_error_status(status));
  }
}

}  // namespace
}  // namespace agent::http
