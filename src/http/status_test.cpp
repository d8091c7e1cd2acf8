/*
 * Pins the exact error texts and reason phrases, since callers put these texts into the messages
 * they report.
 */
#include "http/status.h"

#include <gtest/gtest.h>

namespace agent::http {
namespace {

TEST(Status, ErrorsNameTheCodeAndPhrase) {
  EXPECT_EQ("HTTP status client error (401 Unauthorized) for url (http://h/x)",
            status_error(401, "http://h/x"));
  EXPECT_EQ("HTTP status server error (500 Internal Server Error) for url (http://h/x)",
            status_error(500, "http://h/x"));
  // A code without a phrase stands alone in the parentheses, with no trailing space.
  EXPECT_EQ("HTTP status server error (599) for url (http://h/x)", status_error(599, "http://h/x"));
  EXPECT_EQ("HTTP status redirection (302 Found) for url (http://h/x)",
            status_error(302, "http://h/x"));
  // The password is masked, while the user name and the rest of the URL stay.
  EXPECT_EQ("HTTP status client error (404 Not Found) for url (https://u:***@h/x)",
            status_error(404, "https://u:pw@h/x"));
  EXPECT_EQ("Content Too Large", reason_phrase(413));
  EXPECT_EQ("Too Many Requests", reason_phrase(429));
  // An unknown code gives an empty phrase, not a failure.
  EXPECT_EQ("", reason_phrase(418));
  EXPECT_EQ("", reason_phrase(0));
}

// Codes past 599 are no HTTP statuses; a client treats them as server errors (RFC 9110, 15).
TEST(Status, CodesPastFiveNinetyNineAreServerErrors) {
  // 600 is the first code past the range, 999 the last of three digits.
  EXPECT_EQ("HTTP status server error (600) for url (http://h/x)", status_error(600, "http://h/x"));
  EXPECT_EQ("HTTP status server error (999) for url (http://h/x)", status_error(999, "http://h/x"));
}

}  // namespace
}  // namespace agent::http
