#include "http/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace agent::http {
namespace {

TEST(FindHeader, IsTheFirstOfThatExactName) {
  const std::vector<Header> headers = {
      {"retry-after", "5"}, {"Location", "/upper"}, {"retry-after", "7"}, {"empty", ""}};
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"retry-after", "5"},        // the first of two
      {"empty", ""},               // present, with no value
      {"location", std::nullopt},  // names compare exactly: answers hold them in lower case
      {"Location", "/upper"},
      {"retry", std::nullopt},  // no prefix match
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* value = find_header(headers, c.name);
    EXPECT_EQ(c.want, value != nullptr ? std::optional<std::string>(*value) : std::nullopt);
  }
  EXPECT_EQ(nullptr, find_header({}, "retry-after"));
  EXPECT_EQ(&headers[0].value, find_header(headers, "retry-after"));
}

}  // namespace
}  // namespace agent::http
