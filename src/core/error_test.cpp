/*
 * Pins down how an Error joins its messages, which kind it reports and how it is laid out over
 * several lines. The tables build each Error by chaining calls: because() adds a message at the
 * inner end, wrap() puts one at the outer end. chain() gives the form joined with ": " and
 * report() the block with "Caused by:", and both show the messages outermost first.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(Error, ChainPutsContextBeforeCausesInOrder) {
  struct Case {
    Error error;
    std::string want;
  };
  // The last row passes a cause that has a cause of its own: its whole chain is taken over, not
  // just its first message.
  const Case cases[] = {
      {Error("cannot load config"), "cannot load config"},
      {Error("cannot load config").because("not found"), "cannot load config: not found"},
      {Error("inner").because("denied").wrap("outer"), "outer: inner: denied"},
      {Error("outer").because(Error("mid").because("deep")), "outer: mid: deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.error.chain());
  }
}

// Server text that reached a message unchecked (a URL built from an identifier of megabytes)
// cannot make a log line or a report of megabytes.
TEST(Error, AMessagePastFourKibibytesIsCutWithItsLength) {
  const std::string url = "http://h/api/vcenter/vm?hosts=" + std::string(9'000'000, 'h');
  const Error error =
      Error("vCenter VM list returned error")
          .because("HTTP status client error (414 URI Too Long) for url (" + url + ")");
  // The fixed text up to "hosts=" is 83 bytes, so 4096 - 83 letters fill the kept part to exactly
  // 4096. The count is that of the uncut message: 83 + 9,000,000 + 1 for the closing parenthesis.
  const std::string kept =
      "HTTP status client error (414 URI Too Long) for url (http://h/api/vcenter/vm?hosts=" +
      std::string(4096 - 83, 'h') + "\u2026 (9000084 bytes)";
  EXPECT_EQ("vCenter VM list returned error: " + kept, error.chain());
  EXPECT_EQ("Error: vCenter VM list returned error\n\nCaused by:\n    " + kept + "\n",
            error.report());
}

TEST(Error, KindIsSetOnceAndCarriedOutward) {
  using enum ErrorKind;
  const Error body_read("error reading response body for url (u)", kBodyRead);
  struct Case {
    std::string name;
    Error error;
    ErrorKind want;
  };
  // kOther counts as unset: "caused by" takes kBodyRead from its cause, while "own kind wins"
  // stays kStatus.
  const Case cases[] = {
      {"unset", Error("plain"), kOther},
      {"set", Error("late", kTimeOut), kTimeOut},
      {"text causes", Error("late", kTimeOut).because("a").because("b"), kTimeOut},
      {"wrapped", Error("late", kTimeOut).wrap("outer"), kTimeOut},
      {"wrapped twice", Error("cut", kBodyRead).wrap("mid").wrap("outer"), kBodyRead},
      {"caused by", Error("Failed to parse").because(body_read), kBodyRead},
      {"caused by plain", Error("outer").because(Error("inner")), kOther},
      {"own kind wins", Error("returned error", kStatus).because(body_read), kStatus},
      {"caused by, wrapped", Error("mid").because(body_read).wrap("outer"), kBodyRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.error.kind());
  }
  // The kind changes nothing of what is written.
  EXPECT_EQ("Failed to parse: error reading response body for url (u)",
            Error("Failed to parse").because(body_read).chain());
}

TEST(Error, ReportLaysOutCausesByCount) {
  struct Case {
    Error error;
    std::string want;
  };
  // A lone cause gets no number. From two on they count from 0, and further lines of a cause start
  // under the text of its first.
  const Case cases[] = {
      {Error("Failed to parse config file: ./agent.conf"),
       "Error: Failed to parse config file: ./agent.conf\n"},
      {Error("IO error in winapi call").because("Access is denied. (os error 5)"),
       "Error: IO error in winapi call\n\nCaused by:\n    Access is denied. (os error 5)\n"},
      {Error("top").because("first\nsecond line"),
       "Error: top\n\nCaused by:\n    first\n    second line\n"},
      {Error("top").because("a").because("b\nb2"),
       "Error: top\n\nCaused by:\n    0: a\n    1: b\n       b2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.error.report());
  }
}

TEST(Error, ReportRightAlignsIndexesPastNine) {
  Error error("top");
  // Eleven causes are the fewest that reach a two-digit index, 10. The result of because() is
  // dropped here, so it has to change `error` in place.
  for (int i = 0; i < 11; ++i) error.because("c" + std::to_string(i));
  const std::string report = error.report();
  EXPECT_NE(std::string::npos, report.find("\n    9: c9\n   10: c10\n"));
}

}  // namespace
}  // namespace agent
