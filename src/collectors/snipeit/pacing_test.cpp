/*
 * Table-driven checks of the functions that read throttle headers, HTTP dates and wait texts. No
 * server and no real clock take part: headers are built in place, and the functions that need the
 * time get the fixed instant kNow, so each expected wait can be worked out by hand. The first test
 * runs one header set through four functions at once, which pins how they rank the headers as well
 * as how they read them; the later tests go deeper into one text format each.
 */
#include "collectors/snipeit/pacing.h"

#include <gtest/gtest.h>

namespace agent::collectors::pacing {
namespace {

using std::chrono::seconds;

// Unix times in the tables are offsets from this instant: a reset of 1800000042 is 42 seconds
// away. It also anchors two-digit years, so moving it changes both kinds of expectation.
const auto kNow = std::chrono::system_clock::time_point(seconds(1'800'000'000));

TEST(Pacing, ReadsTheWaitEachAnswerNames) {
  struct Case {
    std::vector<http::Header> headers;
    // No value and 0 seconds are different answers: the first means no usable time was named, the
    // second that the named moment is now or past.
    std::optional<seconds> retry;
    std::optional<seconds> reset;
    bool spent;
    // Expected whether or not `spent` is true: wait_after_spent_budget does not look at the
    // remaining count, so its caller has to ask budget_spent first. With no headers at all it
    // gives 60 seconds.
    seconds after_spent;
  };
  // Two rows sit beside the limits of X-RateLimit-Reset: 999999999 is one below kFirstUnixTime and
  // so a number of seconds, while 1799999999 is a Unix time one second before kNow and gives 0. An
  // unreadable reset ("soon") falls through to the timestamp header.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, false, seconds(60)},
      {{{"x-ratelimit-limit", "120"}, {"x-ratelimit-remaining", "7"}},
       std::nullopt,
       std::nullopt,
       false,
       seconds(60)},
      {{{"x-ratelimit-remaining", "0"}}, std::nullopt, std::nullopt, true, seconds(60)},
      {{{"x-ratelimit-remaining", "0"}, {"retry-after", "17"}},
       seconds(17),
       std::nullopt,
       true,
       seconds(17)},
      {{{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1800000042"}},
       std::nullopt,
       seconds(42),
       true,
       seconds(42)},
      // Retry-After comes first when both are there.
      {{{"retry-after", "5"}, {"x-ratelimit-reset", "1800000042"}},
       seconds(5),
       seconds(42),
       false,
       seconds(5)},
      {{{"x-ratelimit-reset", "1799999999"}}, std::nullopt, seconds(0), false, seconds(0)},
      // Snipe-IT 8: the reset in seconds, and its time as X-RateLimit-Reset-Timestamp.
      {{{"x-ratelimit-remaining", "0"},
        {"x-ratelimit-reset", "37"},
        {"x-ratelimit-reset-timestamp", "1800000037"}},
       std::nullopt,
       seconds(37),
       true,
       seconds(37)},
      {{{"x-ratelimit-reset", "999999999"}},
       std::nullopt,
       seconds(999999999),
       false,
       seconds(999999999)},
      {{{"x-ratelimit-reset-timestamp", "1800000050"}},
       std::nullopt,
       seconds(50),
       false,
       seconds(50)},
      {{{"x-ratelimit-reset", "soon"}, {"x-ratelimit-reset-timestamp", "1800000050"}},
       std::nullopt,
       seconds(50),
       false,
       seconds(50)},
      {{{"retry-after", " 121 "}}, seconds(121), std::nullopt, false, seconds(121)},
      {{{"retry-after", "0"}}, seconds(0), std::nullopt, false, seconds(0)},
      // An HTTP date is the wait until then, none once it has passed (kNow is
      // Fri, 15 Jan 2027 08:00:00 GMT).
      {{{"retry-after", "Fri, 15 Jan 2027 08:00:45 GMT"}},
       seconds(45),
       std::nullopt,
       false,
       seconds(45)},
      {{{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}},
       seconds(0),
       std::nullopt,
       false,
       seconds(0)},
      // A fraction or a sign is no number of seconds.
      {{{"retry-after", "1.5"}}, std::nullopt, std::nullopt, false, seconds(60)},
      {{{"retry-after", "-1"}, {"x-ratelimit-remaining", "-1"}},
       std::nullopt,
       std::nullopt,
       false,
       seconds(60)},
      {{{"retry-after", ""}}, std::nullopt, std::nullopt, false, seconds(60)},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& h : c.headers) trace += h.name + ": " + h.value + "; ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(c.retry, retry_after(c.headers, kNow));
    EXPECT_EQ(c.reset, reset_in(c.headers, kNow));
    EXPECT_EQ(c.spent, budget_spent(c.headers));
    EXPECT_EQ(c.after_spent, wait_after_spent_budget(c.headers, kNow));
  }
}

// A wait in seconds is decimal digits and nothing else, with blanks (space, tab) around them.
TEST(Pacing, ReadsAWaitInSecondsAsPlainDigits) {
  struct Case {
    std::string value;
    std::optional<seconds> wait;
  };
  // A leading zero does not mean octal: "017" is 17. Carriage return and vertical tab are refused
  // although isspace would accept them.
  const Case cases[] = {
      {"17", seconds(17)},
      {" 17\t", seconds(17)},
      {"\t 0 ", seconds(0)},
      {"017", seconds(17)},
      {"9223372036854775807", seconds(INT64_MAX)},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"+17", std::nullopt},
      {"-17", std::nullopt},
      {"1 7", std::nullopt},
      {"17s", std::nullopt},
      {"1.5", std::nullopt},
      {"\r17", std::nullopt},
      {"17\v", std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString quotes the value and escapes control characters, so a tab shows in the failure
    // message.
    SCOPED_TRACE(testing::PrintToString(c.value));
    EXPECT_EQ(c.wait, retry_after({{"retry-after", c.value}}, kNow));
  }
}

// The number must come back as a value, not as nothing: on nothing, wait_after_spent_budget would
// go on to the reset or to 60 seconds, and the collector would wait where it has to fail.
TEST(Pacing, AWaitTooLargeToHoldIsStillAboveTheLongestWait) {
  const auto wait = retry_after({{"retry-after", "99999999999999999999999999"}}, kNow);
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, kLongestWait);
}

// The three forms of RFC 9110, exactly as written there; anything else is no date.
TEST(Pacing, ReadsHttpDatesInAllThreeForms) {
  struct Case {
    std::string text;
    std::optional<int64_t> at;
  };
  // The first three rows are one instant in each form. Second 60 is accepted and runs into the
  // next minute, here 1 January 2026 00:00:00. The weekday is not matched with the date: 15
  // January 1978 was a Sunday, yet the row saying Saturday is read. An asctime day takes two
  // characters, so "Nov  6" and "Nov 06" pass and "Nov 6" does not.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Fri, 15 Jan 2027 08:00:00 GMT", 1800000000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
      {"Tue Feb 29 23:59:59 2028", 1835481599},
      {"Wed Dec 31 23:59:60 2025", 1767225600},
      // Two digits: more than 50 years ahead of 2027 is the century before.
      {"Friday, 15-Jan-77 08:00:00 GMT", 3377923200},
      {"Saturday, 15-Jan-78 08:00:00 GMT", 253699200},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Thu, 29 Feb 2027 08:00:00 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 06 08:49:37 1994", 784111777},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.at, http_date(c.text, kNow));
  }
}

// Zero takes the plural; the collector puts this text into its warnings and errors.
TEST(Pacing, NamesSecondsInTheSingularOnlyForOne) {
  EXPECT_EQ("0 seconds", seconds_text(seconds(0)));
  EXPECT_EQ("1 second", seconds_text(seconds(1)));
  EXPECT_EQ("60 seconds", seconds_text(seconds(60)));
}

}  // namespace
}  // namespace agent::collectors::pacing
