#include "collectors/snipeit/pacing.h"

#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace agent::collectors::pacing {
namespace {

// A plain run of digits, surrounding blanks allowed; one too large to hold reads as the largest.
std::optional<int64_t> whole_number(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  return text::parse_decimal<int64_t>(text::trim(*value), text::TooLarge::kLargest);
}

int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// The seconds from `now` until the Unix time `at`; none once it has passed.
std::chrono::seconds until(int64_t at, std::chrono::system_clock::time_point now) {
  const int64_t from = unix_seconds(now);
  return std::chrono::seconds(at > from ? at - from : 0);
}

// Reads an HTTP date piece by piece; any piece out of place fails the whole date.
class DateText {
 public:
  explicit DateText(std::string_view text) : rest_(text) {}

  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }
  // Exactly `count` digits.
  std::optional<int> digits(size_t count) {
    if (rest_.size() < count) return std::nullopt;
    const std::optional<int> value = text::parse_decimal<int>(rest_.substr(0, count));
    if (value) rest_.remove_prefix(count);
    return value;
  }
  // One of `names`, as its position from 0.
  template <size_t N>
  std::optional<int> name(const std::string_view (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Clock {
  int hour = 0, minute = 0, second = 0;
};

std::optional<Clock> time_of_day(DateText& text) {
  const auto hour = text.digits(2);
  if (!hour || !text.literal(":")) return std::nullopt;
  const auto minute = text.digits(2);
  if (!minute || !text.literal(":")) return std::nullopt;
  const auto second = text.digits(2);
  if (!second) return std::nullopt;
  return Clock{*hour, *minute, *second};
}

// The Unix time of a checked calendar date and time of day (a leap second counts as the next).
std::optional<int64_t> unix_time(int64_t year, int month, int day, const Clock& clock) {
  // Four-digit years, or two placed near now: well inside the library's calendar.
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || clock.hour > 23 || clock.minute > 59 || clock.second > 60) return std::nullopt;
  const std::chrono::sys_seconds at = std::chrono::sys_days(date) + std::chrono::hours(clock.hour) +
                                      std::chrono::minutes(clock.minute) +
                                      std::chrono::seconds(clock.second);
  return at.time_since_epoch().count();
}

}  // namespace

std::optional<int64_t> http_date(std::string_view value,
                                 std::chrono::system_clock::time_point now) {
  // IMF-fixdate, the form every sender must use: "Sun, 06 Nov 1994 08:49:37 GMT".
  {
    DateText text(value);
    if (text.name(kDays) && text.literal(", ")) {
      const auto day = text.digits(2);
      if (!day || !text.literal(" ")) return std::nullopt;
      const auto month = text.name(kMonths);
      if (!month || !text.literal(" ")) return std::nullopt;
      const auto year = text.digits(4);
      if (!year || !text.literal(" ")) return std::nullopt;
      const auto clock = time_of_day(text);
      if (!clock || !text.literal(" GMT") || !text.done()) return std::nullopt;
      return unix_time(*year, *month + 1, *day, *clock);
    }
  }
  // The obsolete RFC 850 form: "Sunday, 06-Nov-94 08:49:37 GMT". A two-digit year more than
  // 50 years ahead is the latest past year with those digits.
  {
    DateText text(value);
    if (text.name(kLongDays) && text.literal(", ")) {
      const auto day = text.digits(2);
      if (!day || !text.literal("-")) return std::nullopt;
      const auto month = text.name(kMonths);
      if (!month || !text.literal("-")) return std::nullopt;
      const auto two_digits = text.digits(2);
      if (!two_digits || !text.literal(" ")) return std::nullopt;
      const auto clock = time_of_day(text);
      if (!clock || !text.literal(" GMT") || !text.done()) return std::nullopt;
      const int64_t this_year = 1970 + unix_seconds(now) / 31'556'952;  // close enough here
      int64_t year = this_year - this_year % 100 + *two_digits;
      if (year > this_year + 50) year -= 100;
      return unix_time(year, *month + 1, *day, *clock);
    }
  }
  // The obsolete form of C's asctime: "Sun Nov  6 08:49:37 1994".
  DateText text(value);
  if (!text.name(kDays) || !text.literal(" ")) return std::nullopt;
  const auto month = text.name(kMonths);
  if (!month || !text.literal(" ")) return std::nullopt;
  std::optional<int> day;
  if (text.literal(" ")) {
    day = text.digits(1);
  } else {
    day = text.digits(2);
  }
  if (!day || !text.literal(" ")) return std::nullopt;
  const auto clock = time_of_day(text);
  if (!clock || !text.literal(" ")) return std::nullopt;
  const auto year = text.digits(4);
  if (!year || !text.done()) return std::nullopt;
  return unix_time(*year, *month + 1, *day, *clock);
}

std::optional<std::chrono::seconds> retry_after(const std::vector<http::Header>& headers,
                                                std::chrono::system_clock::time_point now) {
  const std::string* text = http::find_header(headers, "retry-after");
  if (const std::optional<int64_t> value = whole_number(text)) return std::chrono::seconds(*value);
  if (text == nullptr) return std::nullopt;
  const std::optional<int64_t> at = http_date(*text, now);
  if (!at) return std::nullopt;
  return until(*at, now);
}

std::optional<std::chrono::seconds> reset_in(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now) {
  if (const std::optional<int64_t> reset =
          whole_number(http::find_header(headers, "x-ratelimit-reset"))) {
    if (*reset < kFirstUnixTime) return std::chrono::seconds(*reset);
    return until(*reset, now);
  }
  const std::optional<int64_t> at =
      whole_number(http::find_header(headers, "x-ratelimit-reset-timestamp"));
  if (!at) return std::nullopt;
  return until(*at, now);
}

bool budget_spent(const std::vector<http::Header>& headers) {
  const std::optional<int64_t> left =
      whole_number(http::find_header(headers, "x-ratelimit-remaining"));
  return left && *left == 0;
}

std::chrono::seconds wait_after_spent_budget(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now) {
  if (auto wait = retry_after(headers, now)) return *wait;
  if (auto wait = reset_in(headers, now)) return *wait;
  return kUnnamedWait;
}

std::string seconds_text(std::chrono::seconds wait) {
  return std::to_string(wait.count()) + (wait.count() == 1 ? " second" : " seconds");
}

}  // namespace agent::collectors::pacing
