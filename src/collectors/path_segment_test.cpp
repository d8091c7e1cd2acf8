#include "collectors/path_segment.h"

#include <gtest/gtest.h>

namespace agent::collectors {
namespace {

TEST(PathSegment, BaseUrlDropsEveryTrailingSlashOnly) {
  EXPECT_EQ("https://h/snipe", base_url("https://h/snipe//"));
  EXPECT_EQ("https://h", base_url("https://h/"));
  EXPECT_EQ("https://h/a/b", base_url("https://h/a/b"));
  EXPECT_EQ("", base_url("///"));
}

TEST(PathSegment, PathSegmentEncodesAllButUnreserved) {
  const std::pair<std::string, std::string> cases[] = {
      {"pve-01", "pve-01"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"%2F", "%252F"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"a.b_c~d", "a.b_c~d"},
      {"\xC3\xA9 \x01", "%C3%A9%20%01"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(want, path_segment(text));
  }
}

TEST(PathSegment, QueryValueEncodesAllButUnreserved) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"host-12", "host-12"}, {"a&hosts=b", "a%26hosts%3Db"}, {"x#y+z %", "x%23y%2Bz%20%25"},
      {"..", ".."},           {"h\xC3\xA9", "h%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, query_value(c.text));
  }
}

}  // namespace
}  // namespace agent::collectors
